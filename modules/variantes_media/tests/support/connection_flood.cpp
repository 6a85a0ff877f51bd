/*
 * Runs the connection-flood helper as another user, via setpriv with that uid and gid and with its
 * groups cleared, passing it the port, the kind and the length in seconds (1500 ms becomes
 * "1.500000"). report() reads the child's output to its end, waits for the child, and then parses
 * the three counts.
 */
#include "support/connection_flood.hpp"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace orvane::test {

namespace {

std::vector<std::string> flood_command(uid_t uid, int port, const std::string& kind, std::chrono::milliseconds length)
{
    const std::string id = std::to_string(uid);
    return {"/usr/bin/setpriv",
            "--reuid=" + id,
            "--regid=" + id,
            "--clear-groups",
            "--",
            CONNECTION_FLOOD_BIN,
            std::to_string(port),
            kind,
            std::to_string(length.count() / 1000.0)};
}

}  // namespace

ConnectionFlood::ConnectionFlood(uid_t uid, int port, const std::string& kind, std::chrono::milliseconds length)
    : child_(flood_command(uid, port, kind, length))
{
}

ConnectionFlood::Report ConnectionFlood::report()
{
    Report report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(child_.stdout_fd(), buffer, sizeof buffer)) > 0;)
        report.text.append(buffer, static_cast<std::size_t>(n));
    const int status = child_.wait();
    // If the three counts cannot all be read, or the child exits with a nonzero status, that
    // status is appended to the text.
    if (std::sscanf(report.text.c_str(), "connections %ld failed %ld bytes %ld", &report.made, &report.failed,
                    &report.bytes)
            != 3
        || status != 0)
        report.text += " (status " + std::to_string(status) + ")";
    return report;
}

}  // namespace orvane::test
