#pragma once
// Another account's flood of connections to a port: the program
// connection_flood, run through setpriv as that account for a bounded time.

#include "orvane_media/engine/system/child_process.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>

namespace orvane::test {

class ConnectionFlood {
public:
    // What the flood did, from its last line.
    struct Report {
        long made = 0;    // connections made
        long failed = 0;  // connections that could not be made
        long bytes = 0;   // bytes that came back on them
        std::string text;
    };

    // `kind` is "reset", "close" or "hold" (the flood program says how each
    // connection goes); it runs for `length`.
    ConnectionFlood(uid_t uid, int port, const std::string& kind, std::chrono::milliseconds length);

    bool running() { return child_.running(); }
    // Waits for its end.
    Report report();

private:
    ChildProcess child_;
};

}  // namespace orvane::test
