/*
 * Reads and discards the program's standard output until end of file or a read error, then throws
 * unless wait returns 0.
 */
#include "run_program.hpp"

#include "orvane_media/engine/system/child_process.hpp"

#include <unistd.h>

#include <stdexcept>

namespace orvane::bench {

void run_program(const std::vector<std::string>& args)
{
    ChildProcess child(args, STDERR_FILENO);
    char buffer[4096];
    while (::read(child.stdout_fd(), buffer, sizeof buffer) > 0) {
    }
    if (child.wait() != 0)
        throw std::runtime_error(args.front() + " failed");
}

}  // namespace orvane::bench
