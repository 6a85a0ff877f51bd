// The Range header of a result file: the first eight bytes give the file's
// size, the rest is the header's value. An accepted range lies in the file.
#include "orvane_media/server/byte_range.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::uint64_t raw;
    std::memcpy(&raw, data, 8);
    auto file_size = static_cast<std::int64_t>(raw >> 1);  // file sizes are never negative
    std::string value(reinterpret_cast<const char*>(data) + 8, size - 8);
    auto answer = orvane::requested_range(value, file_size);
    if (const auto* range = std::get_if<orvane::ByteRange>(&answer)) {
        if (range->start < 0 || range->start > range->end || range->end >= file_size)
            std::abort();
    } else if (std::get<const char*>(answer) == nullptr) {
        std::abort();
    }
    return 0;
}
