/*
 * Walks the chunks that follow the PNG signature, reading each twelve-byte head through a
 * WindowedFile, and returns the acTL frame count if that chunk comes before any image data.
 * Anything else gives 1: a wrong signature, a head that cannot be had, or IDAT or IEND reached
 * first.
 */
#include "orvane_media/engine/image/png_frames.hpp"

#include "orvane_media/engine/system/windowed_file.hpp"

#include <cstring>
#include <string_view>

namespace orvane {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t big_endian(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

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
        // The frame count is the first four bytes of acTL's data, which start right after the
        // eight-byte head.
        if (type == "acTL")
            return big_endian(head + 8);
        if (type == "IDAT" || type == "IEND" || length > 0x7fffffffU)
            return 1;
        // Skips length, type, data and CRC: a 13-byte IHDR moves the offset from 8 to 33.
        offset += 12 + static_cast<off_t>(length);
    }
}

}  // namespace orvane
