/*
 * A single process-wide atomic flag with relaxed ordering, since only the flag itself is read and
 * no other data depends on it.
 */
#include "orvane_media/engine/system/stop_request.hpp"

#include <atomic>

namespace orvane {

namespace {

std::atomic<bool> stop_flag{false};
// The build fails unless the flag is lock-free, the condition for touching it from a signal
// handler.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void request_stop() noexcept
{
    stop_flag.store(true, std::memory_order_relaxed);
}

bool stop_requested() noexcept
{
    return stop_flag.load(std::memory_order_relaxed);
}

}  // namespace orvane
