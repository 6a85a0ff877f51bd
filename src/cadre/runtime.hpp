#pragma once
// The async runtime: tasks on a pool of worker threads, and blocking work
// on a separate pool that grows with the work in progress, so that a slow
// exchange never holds a worker.

#include "cadre/result.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::cadre {

// Threads made on demand, one per job in progress, kept a while when idle.
// The threads share the queue with the pool, so that one still waiting when
// the pool goes away leaves instead of waiting on freed memory.
class BlockingPool {
public:
    BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    void post(std::function<void()> job);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::size_t idle = 0;
        bool closed = false;
    };

    static void serve(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
};

// The workers start with the first task, so that making a runtime starts
// no thread.
class Runtime {
public:
    explicit Runtime(std::size_t workers);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Throws std::system_error, and drops the task, when the workers cannot
    // all be started; a later task tries again.
    void spawn(std::function<void()> task);

    // Runs `work` on the blocking pool, then `then` with its value on a
    // worker; a `work` that throws gives the runtime's description instead.
    template <class R>
    void spawn_blocking(std::function<R()> work, std::function<void(Result<R>)> then)
    {
        blocking_.post([this, work = std::move(work), then = std::move(then)]() mutable {
            auto result = run_guarded(work);
            spawn([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
        });
    }

private:
    template <class R>
    static Result<R> run_guarded(std::function<R()>& work)
    {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                return {};
            } else {
                return work();
            }
        } catch (const std::exception& e) {
            return failure(std::string("blocking task failed: ") + e.what());
        } catch (...) {
            return failure("blocking task failed");
        }
    }

    void start_workers();

    std::size_t count_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
    std::mutex start_mutex_;
    std::atomic<bool> started_ = false;
    std::vector<std::thread> workers_;
    BlockingPool blocking_;
};

// A thread that nobody joins.
void spawn_detached(std::function<void()> work);

}  // namespace orvane::cadre
