#pragma once
// Splits independent rows over libvips' own thread count (the machine's
// hardware threads unless VIPS_CONCURRENCY or vips_concurrency_set says
// otherwise), so that one setting rules all pixel work. Each row's result
// depends on that row alone, so the split never changes an output byte.

#include <cstddef>
#include <functional>

namespace orvane {

// Calls `work(begin, end)` on contiguous slices of [0, count); slices run on
// separate threads when `count * cost_per_item` is large enough to pay for them.
// Each slice is worked in pieces, and a stop of this thread's image work ends
// the whole with Cancelled at the next piece.
void parallel_rows(std::size_t count, std::size_t cost_per_item,
                   const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace orvane
