#pragma once
// What every start of the desktop program needs before anything else.

#include "cadre/result.hpp"

#include <cstddef>
#include <functional>

namespace orvane::cadre {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, and
// makes writes to closed pipes fail instead of ending the process.
void prepare_process();

// Runs `work` on a new thread with the given stack and waits for its end;
// fails with the system's description when the thread cannot be made.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace orvane::cadre
