// The Range header of the asset protocol: the first eight bytes give the
// file's size, the rest is the header. A part always lies inside the file.
#include "cadre/byte_range.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::uint64_t file_size;
    std::memcpy(&file_size, data, 8);
    auto range = orvane::cadre::parse_byte_range({reinterpret_cast<const char*>(data) + 8, size - 8}, file_size);
    if (range.kind == orvane::cadre::ByteRange::part
        && (range.first > range.last || range.last >= file_size || range.length() == 0))
        std::abort();
    return 0;
}
