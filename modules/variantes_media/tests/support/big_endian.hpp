#pragma once
// Big-endian fields, as PNG, JPEG and MP4 files store their numbers.

#include <cstdint>
#include <string>

namespace orvane::test {

inline std::string be16(unsigned v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string be32(std::uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xffff);
}

}  // namespace orvane::test
