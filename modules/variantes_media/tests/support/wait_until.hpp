#pragma once
// Waiting on what another process does, with a bound.

#include <chrono>
#include <thread>

namespace orvane::test {

// True once `condition` holds; false when `limit` passes first.
template <class Condition>
bool wait_until(std::chrono::milliseconds limit, Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace orvane::test
