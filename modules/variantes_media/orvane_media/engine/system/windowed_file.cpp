/*
 * Reads a file through a buffer window holding `length_` bytes that start at `start_`. at() and
 * from() refill the window at the requested offset when it is outside the window, and each read
 * checks for a stop request first.
 */
#include "orvane_media/engine/system/windowed_file.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

namespace orvane {

void WindowedFile::fill(off_t offset)
{
    check_work_stop();
    // Fills as much as the buffer holds, fewer bytes at the end of the file.
    const ssize_t got = read_full_at(fd_, window_.data(), window_.size(), offset);
    if (got < 0)
        throw OsError(errno, {});
    start_ = offset;
    length_ = static_cast<std::size_t>(got);
}

const unsigned char* WindowedFile::at(off_t offset, std::size_t size)
{
    // A hit needs all of [offset, offset+size) inside the window: with 4096 bytes from 0, at(4000,
    // 200) refills from 4000.
    if (offset < start_ || offset + static_cast<off_t>(size) > start_ + static_cast<off_t>(length_)) {
        fill(offset);
        // Null when the file ends first or `size` exceeds the buffer; the window has still moved.
        if (length_ < size)
            return nullptr;
    }
    return window_.data() + (offset - start_);
}

std::span<const unsigned char> WindowedFile::from(off_t offset)
{
    // At the end of the file the refill reads nothing, and an empty span is returned.
    if (offset < start_ || offset >= start_ + static_cast<off_t>(length_))
        fill(offset);
    // The skip never exceeds length_, since the offset is inside the window or the window now
    // starts at it.
    const auto skip = static_cast<std::size_t>(offset - start_);
    return {window_.data() + skip, length_ - skip};
}

}  // namespace orvane
