/*
 * Splits a count of rows into contiguous slices and runs them on threads. The number of threads
 * comes from the libvips concurrency setting and the estimated work. A failure on any thread is
 * raised again on the caller's thread.
 */
#include "orvane_media/engine/parallel.hpp"

#include "orvane_media/engine/vips_library.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace orvane {

namespace {

// Below this much work per thread, starting one costs more than it saves.
constexpr std::size_t kMinWorkPerThread = 1 << 20;

}  // namespace

void parallel_rows(std::size_t count, std::size_t cost_per_item,
                   const std::function<void(std::size_t, std::size_t)>& work)
{
    if (count == 0)
        return;
    ensure_vips();
    const std::size_t cores = static_cast<std::size_t>(std::max(1, vips_concurrency_get()));
    const std::size_t total = count * std::max<std::size_t>(cost_per_item, 1);
    // There is one thread per 1,048,576 units of work, at least 1 and at most the cores or the
    // count: 3000 rows at cost 1000 give 2 threads.
    const std::size_t threads = std::clamp<std::size_t>(total / kMinWorkPerThread, 1, std::min(cores, count));
    // A single slice runs on the caller's thread, so its exceptions propagate directly.
    if (threads == 1) {
        work(0, count);
        return;
    }
    const std::size_t slice = (count + threads - 1) / threads;
    std::vector<std::exception_ptr> failures(threads);
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        // The condition can start fewer slices than `threads`: count 5 on 4 threads gives a slice
        // of 2 and only three workers.
        for (std::size_t t = 0; t * slice < count; ++t) {
            pool.emplace_back([&, t] {
                try {
                    work(t * slice, std::min(count, (t + 1) * slice));
                } catch (...) {
                    failures[t] = std::current_exception();
                }
            });
        }
    }
    // Leaving the pool's scope joins every thread first. Only the failure of the lowest-numbered
    // slice is rethrown.
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace orvane
