#pragma once
// One child program run to its end: its standard output read as it comes,
// then its exit waited for, within a deadline and a stop check.

#include "orvane_media/engine/system/child_process.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct ChildLimits {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Asked at least every 50 ms while the child runs.
    std::function<bool()> stop;
};

struct ChildRun {
    enum class End { exited, timed_out, stopped };
    End end = End::exited;
    int status = 0;      // with `exited`: as ChildProcess::wait gives it
    std::string output;  // standard output, when no reader took it
};

// The child is left as it is when the deadline passes or `stop` says so:
// ending it is for its owner. `reader`, when given, takes the output piece
// by piece instead of it being kept. OsError when reading fails.
ChildRun run_to_end(ChildProcess& child, const ChildLimits& limits = {},
                    const std::function<void(std::string_view)>& reader = {});

}  // namespace orvane
