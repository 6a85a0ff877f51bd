/*
 * Runs background work in two ways. BlockingPool starts a detached thread whenever queued jobs
 * outnumber idle threads, and an idle thread exits after ten seconds without work. Runtime runs a
 * fixed number of Boost.Asio worker threads, started on the first spawn. Both log a task's
 * std::exception to stderr rather than let it end the thread.
 */
#include "cadre/runtime.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>

namespace orvane::cadre {

namespace {
constexpr auto IDLE_KEEP = std::chrono::seconds(10);

void run_task(const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task failed: %s\n", e.what());
    }
}
}  // namespace

BlockingPool::BlockingPool() : queue_(std::make_shared<Queue>()) {}

BlockingPool::~BlockingPool()
{
    // Jobs not yet taken are dropped and idle threads are woken to return. The threads own the
    // queue through shared pointers, so it outlives the pool.
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->jobs.clear();
    queue_->wake.notify_all();
}

void BlockingPool::post(std::function<void()> job)
{
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    // Each waiting thread takes one job; more jobs than waiters need a new thread.
    if (queue_->jobs.size() > queue_->idle)
        std::thread([queue = queue_] { serve(queue); }).detach();
    else
        queue_->wake.notify_one();
}

void BlockingPool::serve(const std::shared_ptr<Queue>& queue)
{
    std::unique_lock lock(queue->mutex);
    for (;;) {
        if (queue->jobs.empty()) {
            ++queue->idle;
            // wait_for gives false when ten seconds pass with no job and the pool still open; that
            // thread then ends.
            bool woken = queue->wake.wait_for(lock, IDLE_KEEP, [&] { return !queue->jobs.empty() || queue->closed; });
            --queue->idle;
            if (!woken || queue->closed)
                return;
        }
        auto job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        // The lock is released while the job runs, so posting and other threads can go on.
        lock.unlock();
        run_task(job);
        lock.lock();
    }
}

Runtime::Runtime(std::size_t workers)
    : count_(workers), context_(static_cast<int>(workers)), keep_running_(boost::asio::make_work_guard(context_))
{
}

Runtime::~Runtime()
{
    // Dropping the guard and stopping the context lets run() return in every worker before the
    // workers are joined.
    keep_running_.reset();
    context_.stop();
    for (auto& worker : workers_)
        worker.join();
}

void Runtime::start_workers()
{
    std::lock_guard lock(start_mutex_);
    // Workers started by an earlier, partly failed attempt stay and serve.
    while (workers_.size() < count_)
        workers_.emplace_back([this] { context_.run(); });
    started_ = true;
}

void Runtime::spawn(std::function<void()> task)
{
    if (!started_)
        start_workers();
    boost::asio::post(context_, [task = std::move(task)] { run_task(task); });
}

void spawn_detached(std::function<void()> work)
{
    std::thread([work = std::move(work)] { run_task(work); }).detach();
}

}  // namespace orvane::cadre
