#pragma once
// The engine program, run by a test as a user would run it.

#include "orvane_media/engine/system/child_process.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// The test process's environment with some variables set (a value) or
// removed (nullopt).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

class EngineProcess {
public:
    explicit EngineProcess(std::vector<std::string> args,
                           const std::map<std::string, std::optional<std::string>>& env = {},
                           const std::string& program = ORVANE_MEDIA_BIN);
    ~EngineProcess();

    // The printed URL's port, once both lines are out; nullopt when the
    // program ended or the time ran out first.
    std::optional<int> wait_for_port(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void signal(int sig) { child_->signal(sig); }
    std::string stdout_text();
    std::string stderr_text();
    bool running() { return child_->running(); }
    pid_t pid() const { return child_->pid(); }

private:
    void read_available(std::chrono::milliseconds wait);

    std::FILE* stderr_file_;
    std::unique_ptr<ChildProcess> child_;
    std::string out_;
};

std::string read_file(const std::string& path);

// A number of the process `pid`'s status in /proc, such as "Threads" or
// "VmSize" (in KiB); -1 once it is gone.
long status_number(pid_t pid, const std::string& name);
// How many threads the process `pid` has; -1 once it is gone.
int thread_count(pid_t pid);

// Runs a program to its end and gives its exit status and its error output.
std::pair<int, std::string> run_program(const std::vector<std::string>& args);

}  // namespace orvane::test
