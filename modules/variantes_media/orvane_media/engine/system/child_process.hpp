#pragma once
// A child program started from an argument list, never through a shell.
//
// Several threads may poll, signal and wait for one child at once: a signal
// is sent only while the child has not been reaped, since its process id may
// belong to another process afterwards, and a blocking wait never keeps the
// others from polling or signalling. Waits go through a pidfd where the
// kernel has them, so a wait never lands on another process either.

#include "orvane_media/engine/system/file_descriptor.hpp"

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class ChildProcess {
public:
    // Standard input reads the null device; standard output goes to a pipe
    // whose reading end `stdout_fd` gives; standard error goes to `stderr_fd`,
    // or to the null device when it is -1. Throws OsError when the program
    // cannot be started. The child inherits the environment unless `env`
    // ("NAME=value" entries) is given, and the descriptors `inherited` at
    // their own numbers; the engine opens all others close-on-exec.
    ChildProcess(const std::vector<std::string>& args, int stderr_fd = -1,
                 const std::optional<std::vector<std::string>>& env = std::nullopt,
                 const std::vector<int>& inherited = {});
    ~ChildProcess();  // kills a child that still runs, then reaps it

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int stdout_fd() const { return stdout_.get(); }
    void close_stdout();

    // True while the child has not exited (reaps it when it has).
    bool running();
    void signal(int sig);
    // Waits for the exit; the status is the exit code, or minus the signal
    // number for a death by a signal.
    int wait();
    std::optional<int> wait_for(std::chrono::milliseconds timeout);

private:
    void reap_locked(int raw_status);

    pid_t pid_ = -1;
    FileDescriptor pidfd_;
    FileDescriptor stdout_;
    std::mutex mutex_;
    std::optional<int> status_;
};

}  // namespace orvane
