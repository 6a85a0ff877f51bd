/*
 * Tests for Runtime's two kinds of work. spawn_blocking runs a function on a blocking thread and
 * hands its Result to a callback on another thread, while spawn runs plain tasks. The tests check
 * that a thrown exception becomes an error text, that idle blocking threads end with the runtime,
 * that blocking threads are added as jobs need them, that tasks run side by side, and that workers
 * only start with the first task. Each test waits on a promise or a latch, so it cannot end before
 * the callbacks it checks have run.
 */
#include "cadre/runtime.hpp"

#include "cadre/app.hpp"
#include "utilisateur_libre.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace orvane::cadre {
namespace {

TEST(Runtime, BlockingWorkReturnsToAWorker)
{
    Runtime runtime(2);
    // The callback sends its own thread id back with the result, so the test can compare it with
    // the id the blocking function saw.
    std::promise<std::pair<Result<int>, std::thread::id>> done;
    std::thread::id blocking_thread;
    runtime.spawn_blocking<int>(
        [&] {
            blocking_thread = std::this_thread::get_id();
            return 42;
        },
        [&](Result<int> r) {
            done.set_value({std::move(r), std::this_thread::get_id()});
        });
    auto [result, worker] = done.get_future().get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), 42);
    // The callback must run on a worker, not on the thread that ran the blocking function.
    EXPECT_NE(worker, blocking_thread);
}

TEST(Runtime, BlockingFailureIsDescribed)
{
    Runtime runtime(1);
    std::promise<Result<int>> done;
    // A throwing function still reaches the callback, with an error Result instead of a value.
    runtime.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                                [&](Result<int> r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "blocking task failed: boom");
}

// A blocking thread idling when its runtime goes away leaves with it,
// rather than waking later on the freed pool.
TEST(Runtime, IdleBlockingThreadsLeaveWithTheRuntime)
{
    // Counts the entries of /proc/self/task, which on Linux has one entry for each thread of this
    // process.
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
        // The deadline starts after the job is done but before the runtime is destroyed, so a
        // destructor that waits out an idle thread uses up the three seconds and fails the last
        // check.
        end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
    // Threads may take a moment to disappear after the runtime goes, so the count is polled every
    // 20 ms until the deadline.
    while (threads() > before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threads(), before);
    EXPECT_LT(std::chrono::steady_clock::now(), end) << "the idle thread was waited for";
}

// Blocking jobs never wait for each other: each gets a thread while it runs.
TEST(Runtime, BlockingPoolGrowsWithTheWork)
{
    Runtime runtime(1);
    constexpr int jobs = 16;
    // Every job waits at the latch until all 16 have arrived, so the callbacks can only run if 16
    // blocking threads exist at the same time; a pool with fewer would hang here.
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
                if (--left == 0)
                    finished.set_value();
            });
    finished.get_future().wait();
    EXPECT_EQ(left.load(), 0);
}

TEST(Runtime, TasksRunTogether)
{
    Runtime runtime(3);
    // As with the blocking pool, the three tasks only get past the latch if three workers run them
    // at the same time.
    std::latch met(3);
    std::promise<void> p1, p2, p3;
    std::promise<void>* ps[] = {&p1, &p2, &p3};
    for (auto* p : ps)
        runtime.spawn([&met, p] {
            met.arrive_and_wait();
            p->set_value();
        });
    for (auto* p : ps)
        p->get_future().wait();
}

// In a child that may start no thread at all: making an application's
// builder or a runtime starts none, the first task fails to start the
// workers with an error, and a task once threads can be made runs.
TEST(Runtime, WorkersStartWithTheFirstTask)
{
    // Root is not held to RLIMIT_NPROC, so the child must drop to an ordinary uid for the limit to
    // apply.
    if (geteuid() != 0)
        GTEST_SKIP() << "a process limit needs a user of its own";
    uid_t uid = essai::uid_libre();
    int report[2];
    // The child reports through this pipe, one letter for each stage it reached.
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        rlimit none;
        getrlimit(RLIMIT_NPROC, &none);
        // A soft limit of one, with the child itself counted, leaves no room for a new thread; the
        // hard limit is kept so that the limit can be raised again later.
        none.rlim_cur = 1;
        // Groups and gid go before the uid, because after setresuid the process no longer has the
        // privilege to change them; exit code 2 marks this setup failure.
        if (setrlimit(RLIMIT_NPROC, &none) != 0 || setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0
            || setresuid(uid, uid, uid) != 0)
            _exit(2);
        // Letters are added in the order B, R, T, S; any exception adds its message instead, so
        // the parent's comparison shows what went wrong.
        std::string seen;
        try {
            Builder builder;
            seen += 'B';
            Runtime runtime(2);
            seen += 'R';
            try {
                // Starting the workers here needs a thread, which the limit forbids, so spawn is
                // expected to throw system_error.
                runtime.spawn([] {});
            } catch (const std::system_error&) {
                seen += 'T';
            }
            // Raising the soft limit up to the hard one needs no privilege.
            none.rlim_cur = none.rlim_max;
            setrlimit(RLIMIT_NPROC, &none);
            std::promise<void> ran;
            // This task only runs if the failed first start left the runtime able to start its
            // workers now.
            runtime.spawn([&ran] { ran.set_value(); });
            if (ran.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready)
                seen += 'S';
        } catch (const std::exception& e) {
            seen += std::string(" ") + e.what();
        }
        // _exit skips the destructors and exit handlers of this forked copy of the test process.
        if (write(report[1], seen.data(), seen.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(report[1]);
    std::string seen;
    char buffer[256];
    // The parent closed its own write end first, so read returns 0 once the child exits and its
    // copy closes.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, "BRTS");
}

}  // namespace
}  // namespace orvane::cadre
