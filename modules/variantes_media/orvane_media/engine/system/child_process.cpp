/*
 * Starts a child with posix_spawnp, with standard input on the null device, standard output on a
 * close-on-exec pipe and standard error as asked. It then tracks the child through a pidfd when
 * the kernel provides one, and through the raw id otherwise. running, signal and wait_for share
 * status_ under mutex_. status_ is set once, on reaping, and after that no signal is sent. wait
 * blocks outside the lock with WNOWAIT and reaps only afterwards under the lock, so other threads
 * can poll and signal meanwhile.
 */
#include "orvane_media/engine/system/child_process.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/system_call.hpp"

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
    // Returns -1 where the kernel lacks pidfd_open. The FileDescriptor built from it then tests
    // false, and later calls use pid_ instead.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_through_pidfd(int pidfd, int sig)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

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
        // Without these two flags the default set and the mask above would be ignored.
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
                           const std::optional<std::vector<std::string>>& env, const std::vector<int>& inherited)
{
    int pipe_fds[2];
    // Close-on-exec on both ends keeps them out of this and other children. dup2 onto fd 1 clears
    // the flag in the child's copy alone.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw OsError(errno, args.at(0));
    FileDescriptor reading(pipe_fds[0]);
    FileDescriptor writing(pipe_fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writing.get(), 1);
    if (stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, 2);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // A descriptor duplicated onto itself loses its close-on-exec flag in the
    // child alone, so another child started meanwhile never gets it.
    for (const int fd : inherited)
        posix_spawn_file_actions_adddup2(&setup.actions, fd, fd);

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

    // argv[0] is looked up on PATH. Without env, the child gets this process's environment.
    int err = posix_spawnp(&pid_, argv[0], &setup.actions, &setup.attr, argv.data(), env ? envp.data() : environ);
    // The parent's write end is closed at once, so the reading end can reach end-of-file once the
    // child closes its standard output. While this end stayed open, no read would ever return
    // zero.
    writing.reset();
    // When spawning fails, the throw closes the reading end through its owner.
    if (err != 0)
        throw OsError(err, args[0]);
    stdout_ = std::move(reading);
    // Nobody has reaped the child yet, so the id is still ours to open.
    pidfd_ = FileDescriptor(open_pidfd(pid_));
}

ChildProcess::~ChildProcess()
{
    // Closing the pipe first means a child still writing gets a broken pipe instead of blocking on
    // a full pipe before the kill.
    close_stdout();
    if (running()) {
        signal(SIGKILL);
        wait();
    }
}

void ChildProcess::close_stdout()
{
    stdout_.reset();
}

void ChildProcess::reap_locked(int raw_status)
{
    // A death by SIGKILL is stored as -9, and exit(3) as 3.
    status_ = WIFSIGNALED(raw_status) ? -WTERMSIG(raw_status) : WEXITSTATUS(raw_status);
}

bool ChildProcess::running()
{
    std::lock_guard lock(mutex_);
    // Once the child is reaped its id may be reused, so waitpid is not called again.
    if (status_)
        return false;
    int raw = 0;
    // WNOHANG returns 0 while the child still runs.
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        reap_locked(raw);
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig)
{
    std::lock_guard lock(mutex_);
    if (status_)
        return;
    // A pidfd names this process only, so the signal cannot reach another process that reused the
    // id.
    if (pidfd_)
        send_through_pidfd(pidfd_.get(), sig);
    else
        kill(pid_, sig);
}

int ChildProcess::wait()
{
    // Wait without reaping, so that the id stays ours while others signal it.
    siginfo_t info{};
    idtype_t type = pidfd_ ? P_PIDFD : P_PID;
    auto id = static_cast<id_t>(pidfd_ ? pidfd_.get() : pid_);
    // WNOWAIT leaves the child a zombie, so its id and pidfd stay valid while other threads signal
    // it; mutex_ is not held during this block.
    retry_on_interrupt([&] { return waitid(type, id, &info, WEXITED | WNOWAIT); });
    std::lock_guard lock(mutex_);
    // Another thread may have reaped the child in between; its stored status is then returned.
    if (!status_) {
        int raw = 0;
        retry_on_interrupt([&] { return waitpid(pid_, &raw, 0); });
        reap_locked(raw);
    }
    return *status_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // A pidfd becomes readable when the child exits.
        if (pidfd_) {
            pollfd ready{pidfd_.get(), POLLIN, 0};
            // Waits at most a second at a time. poll's result is ignored, because the loop tests
            // running() again either way.
            poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000)));
        } else {
            // Without a pidfd, checks again every 10 ms.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    std::lock_guard lock(mutex_);
    // running() returned false, so it has stored the status.
    return status_;
}

}  // namespace orvane
