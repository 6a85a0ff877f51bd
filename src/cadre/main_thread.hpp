#pragma once
// The GTK main thread: closures handed to it from any thread, in order.

#include <functional>
#include <future>
#include <type_traits>

namespace orvane::cadre {

// Records the calling thread as the main thread; called once, before GTK starts.
void adopt_main_thread();
bool on_main_thread();

// Runs `work` on the main thread's loop; also before the loop has started.
void run_on_main_thread(std::function<void()> work);

// Runs `work` on the main thread and waits for its result; runs it in place
// when called on the main thread.
template <class F>
auto run_on_main_thread_and_wait(F work) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    if (on_main_thread())
        return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    run_on_main_thread([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace orvane::cadre
