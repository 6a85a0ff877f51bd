/*
 * Checks an ICC profile's layout against its own declared size before it reaches libvips. It reads
 * the header's size field and signature, then the offset and size of each tag-table entry, all as
 * big-endian 32-bit values.
 */
#include "orvane_media/engine/image/icc_profile.hpp"

#include <cstdint>
#include <cstring>

namespace orvane {

namespace {

std::uint32_t big_endian(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::size_t kHeaderSize = 128;

}  // namespace

bool icc_profile_is_sound(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || length < kHeaderSize + 4)
        return false;
    const std::uint64_t declared = big_endian(bytes);
    if (declared < kHeaderSize + 4 || declared > length || std::memcmp(bytes + 36, "acsp", 4) != 0)
        return false;
    // Values are widened to 64 bits, so tags × 12 and offset + size cannot wrap; a table of zero
    // tags is refused.
    const std::uint64_t tags = big_endian(bytes + kHeaderSize);
    if (tags == 0 || kHeaderSize + 4 + tags * 12 > declared)
        return false;
    for (std::uint64_t i = 0; i < tags; ++i) {
        const unsigned char* entry = bytes + kHeaderSize + 4 + i * 12;
        const std::uint64_t offset = big_endian(entry + 4), size = big_endian(entry + 8);
        if (offset < kHeaderSize || offset + size > declared)
            return false;
    }
    return true;
}

}  // namespace orvane
