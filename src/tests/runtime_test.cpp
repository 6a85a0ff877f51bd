#include "cadre/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <stdexcept>
#include <thread>

namespace orvane::cadre {
namespace {

TEST(Runtime, BlockingWorkReturnsToAWorker) {
    Runtime runtime(2);
    std::promise<std::pair<Result<int>, std::thread::id>> done;
    std::thread::id blocking_thread;
    runtime.spawn_blocking<int>(
        [&] {
            blocking_thread = std::this_thread::get_id();
            return 42;
        },
        [&](Result<int> r) { done.set_value({std::move(r), std::this_thread::get_id()}); });
    auto [result, worker] = done.get_future().get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), 42);
    EXPECT_NE(worker, blocking_thread);
}

TEST(Runtime, BlockingFailureIsDescribed) {
    Runtime runtime(1);
    std::promise<Result<int>> done;
    runtime.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                                [&](Result<int> r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "blocking task failed: boom");
}

// A blocking thread idling when its runtime goes away leaves with it,
// rather than waking later on the freed pool.
TEST(Runtime, IdleBlockingThreadsLeaveWithTheRuntime) {
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const auto before = threads();
    // Well short of the time an idle thread is kept.
    auto end = std::chrono::steady_clock::time_point::max();
    {
        Runtime runtime(1);
        std::promise<Result<int>> done;
        runtime.spawn_blocking<int>([] { return 1; }, [&](Result<int> r) { done.set_value(std::move(r)); });
        ASSERT_TRUE(done.get_future().get().ok());
        end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
    while (threads() > before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threads(), before);
    EXPECT_LT(std::chrono::steady_clock::now(), end) << "the idle thread was waited for";
}

// Blocking jobs never wait for each other: each gets a thread while it runs.
TEST(Runtime, BlockingPoolGrowsWithTheWork) {
    Runtime runtime(1);
    constexpr int jobs = 16;
    std::latch all_started(jobs);
    std::promise<void> finished;
    std::atomic<int> left = jobs;
    for (int i = 0; i < jobs; ++i)
        runtime.spawn_blocking<int>(
            [&] {
                all_started.arrive_and_wait();
                return 0;
            },
            [&](Result<int>) {
                if (--left == 0) finished.set_value();
            });
    finished.get_future().wait();
    EXPECT_EQ(left.load(), 0);
}

TEST(Runtime, TasksRunTogether) {
    Runtime runtime(3);
    std::latch met(3);
    std::promise<void> p1, p2, p3;
    std::promise<void>* ps[] = {&p1, &p2, &p3};
    for (auto* p : ps)
        runtime.spawn([&met, p] {
            met.arrive_and_wait();
            p->set_value();
        });
    for (auto* p : ps) p->get_future().wait();
}

}  // namespace
}  // namespace orvane::cadre
