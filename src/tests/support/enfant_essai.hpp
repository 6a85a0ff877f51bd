/*
 * Child owns a spawned process and the read end of its output pipe, and -1 in either field means
 * there is none. start puts the pipe's write end on stdout, on another descriptor or also on
 * stderr, and passes the parent's environment with extra_env entries replacing those of the same
 * name. The reads poll in 200 ms slices until their deadline. wait_for polls for an exit, and stop
 * kills with SIGKILL and reaps. Moving hands the process over, and assigning over a Child first
 * stops the process it held.
 */
#pragma once
// A child process of a test, started from an argument list, with its
// output on a pipe; killed when the test lets go of it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The parent's environment is copied from environ to build the child's.
extern char** environ;

namespace orvane::essai {

using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int out = -1;

    Child() = default;
    // The members start at -1, so the assignment's stop does nothing and the swap leaves other
    // holding -1s.
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept
    {
        // Stopping first kills and reaps the process this Child held, so that it is not left
        // running unowned; the swap then gives other the -1s.
        stop();
        std::swap(pid, other.pid);
        std::swap(out, other.out);
        return *this;
    }

    // posix_spawnp looks args[0] up in PATH. Failures are reported as test failures through
    // EXPECT_EQ, not thrown.
    static Child start(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env = {},
                       int extra_fd = -1, bool with_errors = false)
    {
        int pipe_fds[2];
        // With O_CLOEXEC, only the dup2'd copy of the write end survives exec in the child, so the
        // child never holds the read end.
        EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], extra_fd >= 0 ? extra_fd : 1);
        if (with_errors)
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        std::vector<std::string> env_text;
        // Entries whose name appears in extra_env are skipped here and appended below, so that,
        // for example, DISPLAY takes the new value.
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!extra_env.count(entry.substr(0, entry.find('='))))
                env_text.push_back(entry);
        }
        for (const auto& [k, v] : extra_env)
            env_text.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        // posix_spawnp takes non-const char pointers, so the arguments are copied into buffers
        // that live until the call returns.
        std::vector<std::string> args_copy = args;
        for (auto& a : args_copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        Child child;
        EXPECT_EQ(posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << args[0];
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end so that a read sees end of file once the child closes
        // its own.
        close(pipe_fds[1]);
        child.out = pipe_fds[0];
        return child;
    }

    // Reads what the child writes until it closes the pipe or time runs out.
    std::string read_until_closed(std::chrono::seconds limit)
    {
        std::string text;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out, POLLIN, 0};
            // poll times out after 200 ms or fails, and the loop checks the deadline again.
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof buffer);
            // A read of 0 is end of file; it also stops the loop on a read error.
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    std::string read_line(std::chrono::seconds limit)
    {
        std::string text;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && text.find('\n') == std::string::npos) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char c;
            // One byte at a time, so nothing after the newline is taken from the pipe; later
            // output stays there for the next read.
            if (read(out, &c, 1) != 1)
                break;
            text += c;
        }
        // The newline is cut off; on timeout, the partial text comes back whole.
        return text.substr(0, text.find('\n'));
    }

    // waitpid with WNOHANG returns 0 only while the child still runs; a child that has exited is
    // reaped by this call.
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    // Waits up to `limit`, then kills; the exit status, or -1 when killed.
    int wait_for(std::chrono::seconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Clearing pid keeps a later stop from killing or reaping it again; a child ended
                // by a signal also gives -1.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        stop();
        return -1;
    }

    void stop()
    {
        if (pid > 0) {
            // SIGKILL cannot be caught, and the blocking waitpid that follows reaps the child so
            // it is not left a zombie.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0)
            close(out), out = -1;
    }

    ~Child() { stop(); }
};

}  // namespace orvane::essai
