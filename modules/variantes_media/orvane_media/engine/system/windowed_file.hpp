#pragma once
// Bytes of an open file at any offset, read with pread through one window of
// it, so that many small reads cost few system calls and the descriptor's
// position stays as it is. A walk through a large file looks at the stop of
// this thread's image work at each window it reads.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <span>

namespace orvane {

class WindowedFile {
public:
    explicit WindowedFile(int fd) : fd_(fd) {}

    // The `size` bytes at `offset`, or null when the file ends before them.
    // OsError when the file cannot be read, Cancelled once the stop is set.
    const unsigned char* at(off_t offset, std::size_t size);
    // The bytes from `offset` to the end of the window, read anew from there
    // when the window does not hold `offset`; empty at the end of the file.
    // Throws as at() does.
    std::span<const unsigned char> from(off_t offset);

private:
    static constexpr std::size_t kWindow = 65536;

    void fill(off_t offset);

    int fd_;
    std::array<unsigned char, kWindow> window_{};
    off_t start_ = 0;
    std::size_t length_ = 0;
};

}  // namespace orvane
