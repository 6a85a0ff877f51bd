// Whole reads and writes over short counts, owned descriptors and the free
// space of a file system.
#include "support/scratch_folder.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/free_space.hpp"
#include "orvane_media/engine/system/system_call.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using orvane::FileDescriptor;

TEST(SystemCall, ReadFullGathersShortCountsUntilTheEnd)
{
    int ends[2];
    // The read end is owned by `reading`; the writer thread closes the write end itself, which
    // marks the end of the data.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor reading(ends[0]);
    std::thread writer([fd = ends[1]] {
        for (const char* piece : {"ab", "cde", "f"}) {
            EXPECT_EQ(orvane::write_all(fd, piece), 0);
            // The pause makes each piece arrive on its own, so the 4-byte read has to gather "ab"
            // and "cd" from two writes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    });
    char first[4];
    EXPECT_EQ(orvane::read_full(reading.get(), first, sizeof first), 4);
    EXPECT_EQ(std::string(first, 4), "abcd");
    char rest[8];
    // After the writer closes, only "ef" is left, so read_full returns the 2 bytes it got instead
    // of failing.
    EXPECT_EQ(orvane::read_full(reading.get(), rest, sizeof rest), 2);  // short only at the end
    EXPECT_EQ(std::string(rest, 2), "ef");
    writer.join();
    // A bad descriptor gives -1 with errno left at EBADF.
    EXPECT_EQ(orvane::read_full(-1, rest, sizeof rest), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SystemCall, WholeWritesAndReadsAtAnOffset)
{
    orvane::test::ScratchFolder folder;
    const auto path = folder / "file";
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    const std::string big(3 << 20, 'z');
    ASSERT_EQ(orvane::write_all(file.get(), "head" + big), 0);
    char tail[8];
    // The offset 4 + big.size() - 2 lies two bytes before the end, so the 8-byte buffer is filled
    // with only 2.
    EXPECT_EQ(orvane::read_full_at(file.get(), tail, sizeof tail, 4 + big.size() - 2), 2);
    EXPECT_EQ(std::string(tail, 2), "zz");
    // The write left the file position at the end, so getting "head" back shows that read_full_at
    // reads at the given offset.
    EXPECT_EQ(orvane::read_full_at(file.get(), tail, 4, 0), 4);
    EXPECT_EQ(std::string(tail, 4), "head");
    EXPECT_EQ(orvane::write_all(-1, "x"), -1);
}

TEST(FileDescriptor, ClosedOnceByItsLastOwner)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor writing(ends[1]);
    {
        FileDescriptor reading(ends[0]);
        FileDescriptor moved(std::move(reading));
        // A moved-from FileDescriptor tests false and does not close the descriptor.
        EXPECT_FALSE(reading);
        EXPECT_EQ(moved.get(), ends[0]);
    }
    // F_GETFD on a closed descriptor returns -1, so `ends[0]` was closed once, when `moved` went
    // out of scope.
    EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);  // closed with `moved`
    writing.close("pipe");
    EXPECT_FALSE(writing);
    // A second close on an empty FileDescriptor must not throw.
    writing.close("pipe");  // nothing left to close
}

TEST(FreeSpace, WhatTheFileSystemLeavesTheUser)
{
    orvane::test::ScratchFolder folder;
    struct statvfs info {};
    ASSERT_EQ(::statvfs(folder.path().c_str(), &info), 0);
    // f_bavail × f_frsize counts the blocks an unprivileged user may still take.
    const auto expected = static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
    const auto measured = orvane::free_space(folder.path());
    // The 64 MiB margin covers other writers between the two measurements.
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), 64.0 * 1024 * 1024);
    EXPECT_THROW(orvane::free_space(folder / "missing"), orvane::OsError);
}

}  // namespace
