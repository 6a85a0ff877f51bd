// A child program run to its end: its output, its status, and the deadline
// and the stop check that end the wait before it does.
#include "orvane_media/engine/system/child_run.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvane::ChildLimits;
using orvane::ChildProcess;
using orvane::ChildRun;
using orvane::run_to_end;
using Clock = std::chrono::steady_clock;

// Every script runs both with no limits and with a far deadline and a stop check that never fires;
// each must end as `exited`. 300000 bytes of output exceed a pipe's buffer, so output must be
// drained while waiting. A closed output still waits for the exit status, and a self-kill gives
// −SIGTERM.
TEST(ChildRun, OutputAndStatusOfAChildThatEnds)
{
    const struct {
        const char* script;
        std::string output;
        int status;
    } cases[] = {
        {"printf 'a b'; exit 3", "a b", 3},
        {"head -c 300000 /dev/zero | tr '\\0' x", std::string(300000, 'x'), 0},
        {"exec 1>&-; sleep 0.2; exit 4", "", 4},  // the output ends before the program
        {"kill -TERM $$", "", -SIGTERM},
    };
    for (const auto& c : cases)
        for (const bool limited : {false, true}) {
            ChildProcess child({"sh", "-c", c.script});
            // ChildLimits holds an optional deadline and a stop check.
            const ChildLimits limits = limited ? ChildLimits{Clock::now() + 20s, [] { return false; }} : ChildLimits{};
            ChildRun run = run_to_end(child, limits);
            EXPECT_EQ(run.end, ChildRun::End::exited) << c.script;
            EXPECT_EQ(run.status, c.status) << c.script;
            EXPECT_EQ(run.output, c.output) << c.script;
        }
}

TEST(ChildRun, AReaderTakesTheOutputAsItComes)
{
    ChildProcess child({"sh", "-c", "printf one; sleep 0.1; printf two"});
    std::string seen;
    // With a reader, each chunk goes to it as it arrives and run.output stays empty.
    ChildRun run = run_to_end(child, {}, [&](std::string_view bytes) { seen += bytes; });
    EXPECT_EQ(seen, "onetwo");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
}

// Both a timeout and a stop end the wait without ending the child, which is still running
// afterwards. The second script closes its output first, so the end of output cannot end the wait
// early.
TEST(ChildRun, DeadlineAndStopLeaveTheChildToItsOwner)
{
    const auto started = Clock::now();
    for (const char* script : {"sleep 30", "exec 1>&-; sleep 30"}) {
        ChildProcess late({"sh", "-c", script});
        EXPECT_EQ(run_to_end(late, {Clock::now() + 200ms, {}}).end, ChildRun::End::timed_out) << script;
        EXPECT_TRUE(late.running()) << script;

        std::atomic<int> asked{0};
        ChildProcess stopped({"sh", "-c", script});
        // The stop check is asked repeatedly and says yes on its fourth call.
        ChildRun run = run_to_end(stopped, {std::nullopt, [&] { return ++asked > 3; }});
        EXPECT_EQ(run.end, ChildRun::End::stopped) << script;
        EXPECT_TRUE(stopped.running()) << script;
    }
    // Both scripts, four waits in all, must finish well before the children's 30 s sleep.
    EXPECT_LT(Clock::now() - started, 10s);
}

}  // namespace
