#include "orvane_media/engine/regular_file.hpp"

#include "orvane_media/engine/errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {

FileDescriptor open_regular_file(const std::filesystem::path& path)
{
    // Without O_NONBLOCK a FIFO holds the open until a writer comes, maybe
    // never; a regular file reads the same either way.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

}  // namespace orvane
