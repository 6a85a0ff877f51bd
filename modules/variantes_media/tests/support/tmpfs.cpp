/*
 * Mounts a tmpfs of a chosen size over a test folder when the process runs as root, and records
 * why when it cannot. The destructor unmounts only what the constructor mounted. fill_leaving then
 * packs the mount until only a given number of bytes stay free, so a test can run into a full
 * disk. room_for_job gives a size for such a mount from a job's sources.
 */
#include "support/tmpfs.hpp"

#include "support/engine_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace orvane::test {

Tmpfs::Tmpfs(const std::filesystem::path& folder, std::uintmax_t bytes) : folder_(folder)
{
    // Without root no mount is tried, so mounted_ stays false and the destructor does nothing.
    if (::geteuid() != 0) {
        reason_ = "mounting a tmpfs needs root";
        return;
    }
    auto [status, errors] =
        run_program({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", folder.string()});
    if (status != 0)
        reason_ = "mount -t tmpfs failed: " + errors;
    mounted_ = status == 0;
}

Tmpfs::~Tmpfs()
{
    if (mounted_ && run_program({"umount", folder_.string()}).first != 0)
        run_program({"umount", "-l", folder_.string()});
}

void Tmpfs::fill_leaving(std::uintmax_t left) const
{
    const std::filesystem::path filler = folder_ / "remplissage";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, '\x5a');
    // Writes 1 MiB blocks until a write fails, then 4 KiB pages to take the rest smaller than a
    // block.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const std::string page(4096, '\x5a');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    struct stat info {};
    ::fstat(fd, &info);
    // The max keeps the new length at or above zero when `left` exceeds everything written.
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, info.st_size - static_cast<off_t>(left))), 0);
    ::close(fd);
}

std::uintmax_t room_for_job(const std::vector<std::filesystem::path>& sources, int count)
{
    std::uintmax_t bytes = 0;
    for (const auto& source : sources)
        bytes += std::filesystem::file_size(source);
    // Two 5 MB sources with count 2 give 10e6 × 2 × 3 + 100e6 + 4 MiB, about 164 MB.
    return bytes * static_cast<std::uintmax_t>(count) * 3 + 100000000 + 4 * 1024 * 1024;
}

}  // namespace orvane::test
