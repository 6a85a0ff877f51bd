#pragma once
// The process-wide stop request: set by the TERM and interrupt handlers,
// acted on by the main thread (the tool probe and the serve loop).

#include <exception>

namespace orvane {

// Async-signal-safe.
void request_stop() noexcept;
bool stop_requested() noexcept;

// Raised by the start steps when a stop request arrives before serving.
class StopRequested : public std::exception {
public:
    const char* what() const noexcept override { return "stop requested"; }
};

}  // namespace orvane
