/*
 * Runs a started child to its end under optional limits. read_output drains standard output with
 * poll and read, handing each chunk to the reader or keeping it, until end-of-file, a stop or the
 * deadline. run_to_end then waits for the exit under the same limits. When a stop check is given,
 * each wait lasts at most 50 ms, so the check is asked at least that often.
 */
#include "orvane_media/engine/system/child_run.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/system_call.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStopCheck{50};

// How long the next wait may last: up to the deadline, and no longer than
// the time between two stop checks; nullopt for no end.
std::optional<milliseconds> next_wait(const ChildLimits& limits)
{
    std::optional<milliseconds> wait;
    if (limits.deadline)
        wait = std::max(std::chrono::duration_cast<milliseconds>(*limits.deadline - Clock::now()), milliseconds(0));
    if (limits.stop)
        wait = std::min(wait.value_or(kStopCheck), kStopCheck);
    return wait;
}

bool past(const ChildLimits& limits)
{
    return limits.deadline && Clock::now() >= *limits.deadline;
}

bool stopped(const ChildLimits& limits)
{
    return limits.stop && limits.stop();
}

// How the run ended when that came before the end of the output; nullopt
// once the output ended.
std::optional<ChildRun::End> read_output(ChildProcess& child, const ChildLimits& limits,
                                         const std::function<void(std::string_view)>& reader, std::string& kept)
{
    char buffer[65536];
    for (;;) {
        if (stopped(limits))
            return ChildRun::End::stopped;
        if (past(limits))
            return ChildRun::End::timed_out;
        const auto wait = next_wait(limits);
        // -1 makes poll block until data or end-of-file, which happens only when neither limit is
        // set.
        const int timeout = wait ? static_cast<int>(std::min<milliseconds::rep>(wait->count(), INT_MAX)) : -1;
        pollfd ready{child.stdout_fd(), POLLIN, 0};
        const int events = retry_on_interrupt([&] { return ::poll(&ready, 1, timeout); });
        if (events < 0)
            throw OsError(errno, "");
        // A time-out goes back to check the stop and the deadline.
        if (events == 0)
            continue;
        const ssize_t n = retry_on_interrupt([&] { return ::read(child.stdout_fd(), buffer, sizeof buffer); });
        if (n < 0)
            throw OsError(errno, "");
        // Zero bytes means every write end is closed. The output has ended, but the child may
        // still be running.
        if (n == 0)
            return std::nullopt;
        if (reader)
            reader({buffer, static_cast<std::size_t>(n)});
        else
            kept.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

ChildRun run_to_end(ChildProcess& child, const ChildLimits& limits, const std::function<void(std::string_view)>& reader)
{
    ChildRun run;
    if (auto end = read_output(child, limits, reader, run.output)) {
        run.end = *end;
        return run;
    }
    // With no limits, a plain blocking wait.
    if (!limits.deadline && !limits.stop) {
        run.status = child.wait();
        return run;
    }
    for (;;) {
        if (stopped(limits)) {
            run.end = ChildRun::End::stopped;
            return run;
        }
        // next_wait has a value here, because a deadline or a stop check exists.
        if (auto status = child.wait_for(*next_wait(limits))) {
            run.status = *status;
            return run;
        }
        if (past(limits)) {
            run.end = ChildRun::End::timed_out;
            return run;
        }
    }
}

}  // namespace orvane
