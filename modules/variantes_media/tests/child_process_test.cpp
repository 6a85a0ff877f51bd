/*
 * Tests ChildProcess. Its argument vector is run without a shell, and its standard output is
 * readable from a descriptor. Standard error can go to a given file, and only the descriptors it
 * is given are passed on. Exit status, signals, timeouts and start failures are also checked.
 */
#include "orvane_media/engine/system/child_process.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Reads until end of file. A read error also ends the loop, with what was read so far.
std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(ChildProcess, CapturesOutputAndStatus)
{
    orvane::ChildProcess child({"sh", "-c", "printf 'a b'; exit 3"});
    EXPECT_EQ(read_all(child.stdout_fd()), "a b");
    // wait returns the exit code, and afterwards running() is false.
    EXPECT_EQ(child.wait(), 3);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, ArgumentsAreNeverInterpretedByAShell)
{
    orvane::ChildProcess child({"printf", "%s", "$(echo no); rm -rf /nothing"});
    EXPECT_EQ(read_all(child.stdout_fd()), "$(echo no); rm -rf /nothing");
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, StandardErrorGoesToTheGivenFile)
{
    FILE* file = std::tmpfile();
    // The second argument is the descriptor that takes the child's standard error.
    orvane::ChildProcess child({"sh", "-c", "echo oops >&2"}, fileno(file));
    EXPECT_EQ(child.wait(), 0);
    std::rewind(file);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, file), 5U);
    EXPECT_STREQ(buf, "oops\n");
    std::fclose(file);
}

// A descriptor of the engine reaches the one child that is given it, at its
// own number, and no child started without it.
TEST(ChildProcess, InheritsOnlyTheDescriptorsItIsGiven)
{
    FILE* file = std::tmpfile();
    std::fputs("held", file);
    std::fflush(file);
    // The copy sits at 3 or above, away from standard streams, and is close-on-exec. So only a
    // child told to keep it can open /proc/self/fd at that same number.
    const int held = ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(held, 3);
    const std::string name = "/proc/self/fd/" + std::to_string(held);
    orvane::ChildProcess given({"cat", name}, -1, std::nullopt, {held});
    orvane::ChildProcess other({"cat", name});
    EXPECT_EQ(read_all(given.stdout_fd()), "held");
    EXPECT_EQ(given.wait(), 0);
    EXPECT_EQ(read_all(other.stdout_fd()), "");
    // The child not given the descriptor finds no such entry, so cat fails.
    EXPECT_NE(other.wait(), 0);
    // The engine's own copy stays close-on-exec.
    EXPECT_EQ(::fcntl(held, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(held);
    std::fclose(file);
}

TEST(ChildProcess, MissingProgramIsAnOsError)
{
    try {
        // The constructor itself throws OsError carrying ENOENT and the program path.
        orvane::ChildProcess child({"/nonexistent/orvane-tool"});
        FAIL() << "started";
    } catch (const orvane::OsError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/orvane-tool"), std::string::npos);
    }
}

TEST(ChildProcess, SignalFromAnotherThreadWhileWaiting)
{
    orvane::ChildProcess child({"sleep", "30"});
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(child.running());
        child.signal(SIGTERM);
    });
    // A death by signal is reported as the negative signal number. A later wait returns the same
    // status.
    EXPECT_EQ(child.wait(), -SIGTERM);
    killer.join();
    child.signal(SIGKILL);  // after the reap: must not reach any other process
    EXPECT_EQ(child.wait(), -SIGTERM);
}

TEST(ChildProcess, WaitForTimesOut)
{
    orvane::ChildProcess child({"sleep", "30"});
    // wait_for gives an empty result on timeout, and the status once the child ends.
    EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(50)));
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait_for(std::chrono::seconds(5)), -SIGKILL);
}

}  // namespace
