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

BlockingPool::BlockingPool() : queue_(std::make_shared<Queue>()) {}

BlockingPool::~BlockingPool() {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->jobs.clear();
    queue_->wake.notify_all();
}

void BlockingPool::post(std::function<void()> job) {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    // Each waiting thread takes one job; more jobs than waiters need a new thread.
    if (queue_->jobs.size() > queue_->idle)
        std::thread([queue = queue_] { serve(queue); }).detach();
    else
        queue_->wake.notify_one();
}

void BlockingPool::serve(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(queue->mutex);
    for (;;) {
        if (queue->jobs.empty()) {
            ++queue->idle;
            bool woken = queue->wake.wait_for(lock, IDLE_KEEP, [&] { return !queue->jobs.empty() || queue->closed; });
            --queue->idle;
            if (!woken || queue->closed) return;
        }
        auto job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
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
