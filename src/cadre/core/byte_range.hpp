#pragma once
// The one byte range of a "Range" request header, against a file's size.

#include <cstdint>
#include <string_view>

namespace orvane::cadre {

struct ByteRange {
    enum Kind {
        whole,          // no usable header: the full file, status 200
        part,           // first..last inclusive, status 206
        unsatisfiable,  // status 416
    } kind = whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return last - first + 1; }
};

// Headers that cannot be read, other units and lists of several ranges are
// answered with the whole file, which the protocol allows.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace orvane::cadre
