#pragma once
// System calls that a signal may interrupt, and whole reads and writes made
// of the short counts that the system may give.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace orvane {

// Calls `call` again for as long as it fails with EINTR; returns its result.
template <class Call>
auto retry_on_interrupt(Call&& call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Reads until `size` bytes or the end of the file: the count, short only at
// the end; -1 with errno on failure.
ssize_t read_full(int fd, void* data, std::size_t size);
// The same from `offset` on, leaving the file position as it is.
ssize_t read_full_at(int fd, void* data, std::size_t size, off_t offset);

// Writes all of `data`: 0, or -1 with errno on failure.
int write_all(int fd, std::string_view data);

}  // namespace orvane
