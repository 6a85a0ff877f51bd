// The desktop program's start as a process: its fatal path and its set-up.

#include "cadre/process_setup.hpp"
#include "utilisateur_libre.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvane::cadre {
namespace {

struct Fin {
    int status = -1;  // the exit status, or -1 after a signal
    std::string errors;
};

// Runs `args` with an empty environment and gives what it wrote on standard error.
Fin run_program(std::vector<std::string> args)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Fin fin;
    if (spawned != 0) {
        close(out[0]);
        return fin;
    }
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        fin.errors.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        fin.status = WEXITSTATUS(status);
    return fin;
}

// Without a display the application cannot be built.
TEST(Entree, FailsWithStatus101WithoutDisplay)
{
    Fin fin = run_program({ORVANE_PROGRAMME});
    EXPECT_EQ(fin.status, 101);
    EXPECT_EQ(fin.errors.rfind("Orvane n'a pas pu démarrer: ", 0), 0u) << fin.errors;
}

// As a user with no other process, limited to a few threads: whichever
// thread of the start-up cannot be made, the report is one of the fatal
// texts and the status 101, never an abort.
TEST(Entree, FewThreadsEndWithStatus101)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a process limit needs a user of its own";
    std::string uid = std::to_string(essai::uid_libre());
    for (int limit = 2; limit <= 9; ++limit) {
        Fin fin = run_program({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                               "/usr/bin/prlimit", "--nproc=" + std::to_string(limit), ORVANE_PROGRAMME});
        EXPECT_EQ(fin.status, 101) << limit << ": " << fin.errors;
        // GLib may warn first, of the user unknown to the system.
        std::string last = fin.errors.substr(fin.errors.rfind('\n', fin.errors.size() - 2) + 1);
        bool thread = last.rfind("unable to create thread with 8MiB stack: ", 0) == 0;
        bool build = last.rfind("Orvane n'a pas pu démarrer: ", 0) == 0;
        EXPECT_TRUE(thread || build) << limit << ": " << fin.errors;
    }
}

// In a child with 0, 1 and 2 closed: afterwards all three are /dev/null.
TEST(Entree, ClosedStandardDescriptorsBecomeDevNull)
{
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
            if (fstat(fd, &info) != 0 || info.st_rdev != null_info.st_rdev)
                ok = '0';
        }
        // Writing to a closed pipe fails instead of ending the process.
        int dead[2];
        if (pipe(dead) == 0) {
            close(dead[0]);
            if (write(dead[1], "x", 1) != -1)
                ok = '0';
        }
        if (write(keep, &ok, 1) != 1)
            _exit(2);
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

TEST(Entree, BigStackThread)
{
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
