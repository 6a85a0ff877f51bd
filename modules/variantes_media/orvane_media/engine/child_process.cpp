/*
 * Runs a program with stdin from /dev/null, stdout on a pipe read by the parent, and stderr on a
 * given descriptor or /dev/null. The child is followed through a pidfd when the kernel offers one,
 * otherwise through its pid. `status_`, guarded by `mutex_`, is set once when the child is reaped.
 * After that, `running`, `signal`, `wait` and `wait_for` all treat the child as gone. The
 * destructor kills and reaps a child that is still running.
 */
#include "orvane_media/engine/child_process.hpp"

#include "orvane_media/engine/errors.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace orvane {

namespace {

// Through the system calls: the C library's own declarations are not usable
// from C++ everywhere.
int open_pidfd(pid_t pid)
{
    // Returns -1 where pidfds are unavailable; callers then fall back to the plain pid.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_through_pidfd(int pidfd, int sig)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Owns the spawn attribute objects, so they are destroyed on every path out of the constructor,
// including a throw.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // The child starts with default dispositions and nothing blocked,
        // whatever the engine does with TERM, INT and PIPE.
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP})
            sigaddset(&defaults, sig);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, int stderr_fd,
                           const std::optional<std::vector<std::string>>& env)
{
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends from leaking into other children. The duplicate made onto
    // the child's descriptor 1 does not carry the flag.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw OsError(errno, args.at(0));

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
    if (stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, 2);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& entry : *env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    // `posix_spawnp` searches PATH for `args[0]`; when `env` is empty the child inherits this
    // process's environment.
    int err = posix_spawnp(&pid_, argv[0], &setup.actions, &setup.attr, argv.data(), env ? envp.data() : environ);
    // The parent closes its write end right away, so reading stdout reaches end of file once the
    // child and anything it started have closed theirs.
    close(pipe_fds[1]);
    if (err != 0) {
        close(pipe_fds[0]);
        throw OsError(err, args[0]);
    }
    stdout_fd_ = pipe_fds[0];
    // Nobody has reaped the child yet, so the id is still ours to open.
    pidfd_ = open_pidfd(pid_);
}

// Closing stdout first means a child blocked writing to the pipe gets EPIPE instead of staying
// blocked. Only a child that is still running is killed and reaped.
ChildProcess::~ChildProcess()
{
    close_stdout();
    if (running()) {
        signal(SIGKILL);
        wait();
    }
    if (pidfd_ >= 0)
        close(pidfd_);
}

void ChildProcess::close_stdout()
{
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

// Exit codes map to themselves and deaths by signal to the negative signal number: exit 2 gives 2,
// SIGTERM gives -15. The caller holds `mutex_`.
void ChildProcess::reap_locked(int raw_status)
{
    status_ = WIFSIGNALED(raw_status) ? -WTERMSIG(raw_status) : WEXITSTATUS(raw_status);
}

// A reaped child stays reported as stopped. Otherwise a non-blocking `waitpid` reaps it here if it
// has already exited.
bool ChildProcess::running()
{
    std::lock_guard lock(mutex_);
    if (status_)
        return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        reap_locked(raw);
        return false;
    }
    return true;
}

// After reaping, no signal is sent, because the pid may belong to another process by then. A pidfd
// always reaches this exact child.
void ChildProcess::signal(int sig)
{
    std::lock_guard lock(mutex_);
    if (status_)
        return;
    if (pidfd_ >= 0)
        send_through_pidfd(pidfd_, sig);
    else
        kill(pid_, sig);
}

// `WNOWAIT` leaves the child unreaped while this thread waits, so `signal` calls from other
// threads cannot hit a reused pid. Reaping then happens under the lock, and only if no other
// thread has already done it.
int ChildProcess::wait()
{
    // Wait without reaping, so that the id stays ours while others signal it.
    siginfo_t info{};
    idtype_t type = pidfd_ >= 0 ? P_PIDFD : P_PID;
    auto id = static_cast<id_t>(pidfd_ >= 0 ? pidfd_ : pid_);
    while (waitid(type, id, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    if (!status_) {
        int raw = 0;
        while (waitpid(pid_, &raw, 0) != pid_ && errno == EINTR) {
        }
        reap_locked(raw);
    }
    return *status_;
}

// Each round waits at most 1 s on the pidfd, or 10 ms without one, then checks again. With a 2500
// ms timeout and a child that never exits, the waits are 1000, 1000 and 500 ms, and the result is
// nullopt.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // A pidfd becomes readable when the child exits.
        if (pidfd_ >= 0) {
            pollfd ready{pidfd_, POLLIN, 0};
            poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace orvane
