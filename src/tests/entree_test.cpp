// The desktop program's start as a process: its fatal path and its set-up.

#include "cadre/process_setup.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace orvane::cadre {
namespace {

// Without a display the application cannot be built.
TEST(Entree, FailsWithStatus101WithoutDisplay) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ORVANE_PROGRAMME;
    char* argv[] = {program.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(text.rfind("Orvane n'a pas pu démarrer: ", 0), 0u) << text;
}

// In a child with 0, 1 and 2 closed: afterwards all three are /dev/null.
TEST(Entree, ClosedStandardDescriptorsBecomeDevNull) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int keep = fcntl(report[1], F_DUPFD, 10);
        close(0), close(1), close(2);
        prepare_process();
        struct stat null_info {};
        stat("/dev/null", &null_info);
        char ok = '1';
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat info {};
            if (fstat(fd, &info) != 0 || info.st_rdev != null_info.st_rdev) ok = '0';
        }
        // Writing to a closed pipe fails instead of ending the process.
        int dead[2];
        if (pipe(dead) == 0) {
            close(dead[0]);
            if (write(dead[1], "x", 1) != -1) ok = '0';
        }
        if (write(keep, &ok, 1) != 1) _exit(2);
        _exit(0);
    }
    close(report[1]);
    char got = 0;
    ASSERT_EQ(read(report[0], &got, 1), 1);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, '1');
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Entree, BigStackThread) {
    std::size_t seen = 0;
    auto done = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &seen);
        pthread_attr_destroy(&a);
    });
    ASSERT_TRUE(done.ok());
    EXPECT_GE(seen, 8u * 1024 * 1024);
    auto refused = run_on_thread_with_stack(1, [] {});
    EXPECT_FALSE(refused.ok());
}

}  // namespace
}  // namespace orvane::cadre
