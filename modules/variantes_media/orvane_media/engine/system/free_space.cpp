/*
 * Asks statvfs how much space an unprivileged user may still write.
 */
#include "orvane_media/engine/system/free_space.hpp"

#include "orvane_media/engine/system/errors.hpp"

#include <sys/statvfs.h>

namespace orvane {

std::uintmax_t free_space(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        throw OsError(errno, folder);
    // Blocks free to non-root users times the fragment size: 1000 blocks of 4096 bytes give
    // 4,096,000.
    return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace orvane
