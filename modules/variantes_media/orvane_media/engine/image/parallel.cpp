#include "orvane_media/engine/image/parallel.hpp"

#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace orvane {

namespace {

// Below this much work per thread, starting one costs more than it saves.
constexpr std::size_t kMinWorkPerThread = 1 << 20;
// About this much work goes between two looks at the stop: some tens of
// milliseconds, and pieces long enough that the work that each piece does
// again at its start (a resampling's first rows) costs next to nothing.
constexpr std::size_t kWorkPerPiece = 128 << 20;

}  // namespace

void parallel_rows(std::size_t count, std::size_t cost_per_item,
                   const std::function<void(std::size_t, std::size_t)>& work)
{
    if (count == 0)
        return;
    ensure_vips();
    const std::size_t cores = static_cast<std::size_t>(std::max(1, vips_concurrency_get()));
    const std::size_t cost = std::max<std::size_t>(cost_per_item, 1);
    const std::size_t total = count * cost;
    const std::size_t threads = std::clamp<std::size_t>(total / kMinWorkPerThread, 1, std::min(cores, count));
    const std::size_t piece = std::max<std::size_t>(1, kWorkPerPiece / cost);
    const Event* stop = work_stop();
    auto in_pieces = [&](std::size_t begin, std::size_t end) {
        const WorkStopScope scope(stop);
        for (std::size_t at = begin; at < end; at += piece) {
            check_work_stop();
            work(at, std::min(end, at + piece));
        }
    };
    if (threads == 1) {
        in_pieces(0, count);
        return;
    }
    const std::size_t slice = (count + threads - 1) / threads;
    std::vector<std::exception_ptr> failures(threads);
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t t = 0; t * slice < count; ++t) {
            pool.emplace_back([&, t] {
                try {
                    in_pieces(t * slice, std::min(count, (t + 1) * slice));
                } catch (...) {
                    failures[t] = std::current_exception();
                }
            });
        }
    }
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace orvane
