/*
 * Move-only ownership of one POSIX descriptor, where -1 means none.
 */
#include "orvane_media/engine/system/file_descriptor.hpp"

#include "orvane_media/engine/system/errors.hpp"

#include <unistd.h>

namespace orvane {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        // The moved-from owner keeps -1, so its destructor closes nothing.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

void FileDescriptor::close(const std::filesystem::path& path)
{
    // The descriptor is given up before close reports, so it is never closed twice, even when
    // close fails.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
        throw OsError(errno, path);
}

}  // namespace orvane
