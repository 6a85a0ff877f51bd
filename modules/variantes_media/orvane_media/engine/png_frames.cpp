#include "orvane_media/engine/png_frames.hpp"

#include "orvane_media/engine/errors.hpp"
#include "orvane_media/engine/system_call.hpp"

#include <sys/types.h>

#include <array>
#include <cstring>
#include <string_view>

namespace orvane {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Chunks before the image data are read through a window of this size, so
// that many small chunks cost few reads.
constexpr std::size_t kWindow = 65536;

std::uint32_t big_endian(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Bytes of the file at any offset, through one window of it.
class WindowedFile {
public:
    explicit WindowedFile(int fd) : fd_(fd) {}

    // The `size` bytes at `offset`, or null when the file ends before them.
    const unsigned char* at(off_t offset, std::size_t size)
    {
        if (offset < start_ || offset + static_cast<off_t>(size) > start_ + static_cast<off_t>(length_)) {
            const ssize_t got = read_full_at(fd_, window_.data(), window_.size(), offset);
            if (got < 0)
                throw OsError(errno, {});
            start_ = offset;
            length_ = static_cast<std::size_t>(got);
            if (length_ < size)
                return nullptr;
        }
        return window_.data() + (offset - start_);
    }

private:
    int fd_;
    std::array<unsigned char, kWindow> window_{};
    off_t start_ = 0;
    std::size_t length_ = 0;
};

}  // namespace

std::uint32_t png_frame_count(int fd)
{
    WindowedFile file(fd);
    const unsigned char* signature = file.at(0, kSignature.size());
    if (!signature || std::memcmp(signature, kSignature.data(), kSignature.size()) != 0)
        return 1;
    // Each chunk: its data's length, its type, the data, a CRC.
    for (off_t offset = kSignature.size();;) {
        const unsigned char* head = file.at(offset, 12);
        if (!head)
            return 1;
        const std::uint32_t length = big_endian(head);
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "acTL")
            return big_endian(head + 8);
        if (type == "IDAT" || type == "IEND" || length > 0x7fffffffU)
            return 1;
        offset += 12 + static_cast<off_t>(length);
    }
}

}  // namespace orvane
