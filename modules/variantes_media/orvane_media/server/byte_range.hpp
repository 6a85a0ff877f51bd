#pragma once
// The one byte range that a Range header may ask of a result file.

#include <cstdint>
#include <string>
#include <variant>

namespace orvane {

struct ByteRange {
    std::int64_t start;
    std::int64_t end;  // inclusive
};

// "bytes=first-last", "bytes=first-" or "bytes=-suffix" over a file of
// `size` bytes, clipped to the file; otherwise the 416 text.
std::variant<ByteRange, const char*> requested_range(const std::string& value, std::int64_t size);

}  // namespace orvane
