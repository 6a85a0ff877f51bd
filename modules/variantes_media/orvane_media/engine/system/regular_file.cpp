#include "orvane_media/engine/system/regular_file.hpp"

#include "orvane_media/engine/system/errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {

namespace {

// Without O_NONBLOCK a FIFO holds the open until a writer comes, maybe
// never; a regular file reads the same either way.
constexpr int kReading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileDescriptor regular_only(FileDescriptor file, const std::filesystem::path& path)
{
    if (!file) {
        // What a socket, or a device without its driver, answers.
        if (errno == ENXIO)
            return {};
        throw OsError(errno, path);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw OsError(errno, path);
    if (!S_ISREG(st.st_mode))
        return {};
    return file;
}

}  // namespace

FileDescriptor open_regular_file(const std::filesystem::path& path)
{
    return regular_only(FileDescriptor(::open(path.c_str(), kReading)), path);
}

FileDescriptor open_regular_file_at(int folder, const std::string& name, const std::filesystem::path& path)
{
    FileDescriptor file(::openat(folder, name.c_str(), kReading | O_NOFOLLOW));
    if (!file && errno == ELOOP)
        return {};
    return regular_only(std::move(file), path);
}

}  // namespace orvane
