/*
 * Turns the short counts of read, pread and write into whole transfers, retrying each call on
 * EINTR.
 */
#include "orvane_media/engine/system/system_call.hpp"

#include <unistd.h>

namespace orvane {

namespace {

// `read_some` receives the destination, the bytes still wanted and the count so far, so pread can
// move its offset forward.
template <class ReadSome>
ssize_t fill(void* data, std::size_t size, ReadSome read_some)
{
    auto* bytes = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = retry_on_interrupt([&] { return read_some(bytes + got, size - got, got); });
        // A failure midway returns -1, and the bytes already read are not counted.
        if (n < 0)
            return -1;
        // Zero means end of file; the count returned is then short.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

ssize_t read_full(int fd, void* data, std::size_t size)
{
    return fill(data, size, [fd](char* at, std::size_t left, std::size_t) { return ::read(fd, at, left); });
}

ssize_t read_full_at(int fd, void* data, std::size_t size, off_t offset)
{
    return fill(data, size, [fd, offset](char* at, std::size_t left, std::size_t got) {
        // pread reads at offset plus bytes already got and leaves the file position unchanged.
        return ::pread(fd, at, left, offset + static_cast<off_t>(got));
    });
}

int write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // Writing 10 bytes with 4 accepted leaves 6 for the next round.
        const ssize_t n = retry_on_interrupt([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0)
            return -1;
        // Nothing written and no error would only come again.
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace orvane
