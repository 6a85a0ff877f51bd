#include "cadre/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace orvane::cadre {

namespace {
constexpr auto IDLE_KEEP = std::chrono::seconds(10);

void run_task(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task failed: %s\n", e.what());
    }
}
}  // namespace

void BlockingPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Each waiting thread takes one job; more jobs than waiters need a new thread.
    if (jobs_.size() > idle_)
        std::thread([this] { serve(); }).detach();
    else
        wake_.notify_one();
}

void BlockingPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_;
            bool woken = wake_.wait_for(lock, IDLE_KEEP, [this] { return !jobs_.empty(); });
            --idle_;
            if (!woken) return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        run_task(job);
        lock.lock();
    }
}

Runtime::Runtime(std::size_t workers) : workers_(workers) {}

void Runtime::spawn(std::function<void()> task) {
    boost::asio::post(workers_, [task = std::move(task)] { run_task(task); });
}

void spawn_detached(std::function<void()> work) {
    std::thread([work = std::move(work)] { run_task(work); }).detach();
}

}  // namespace orvane::cadre
