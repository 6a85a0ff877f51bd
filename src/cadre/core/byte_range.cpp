/*
 * Reads a single "bytes=first-last", "bytes=first-" or "bytes=-suffix" range and clamps it to the
 * file's size. Anything it cannot use yields the whole-file kind. Helpers strip blanks, read
 * unsigned decimals strictly and compare the unit without regard to case.
 */
#include "cadre/byte_range.hpp"

#include <charconv>
#include <optional>

namespace orvane::cadre {
namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The whole text must be digits that fit in 64 bits. A sign, an inner blank or an overflow gives
// nothing.
std::optional<std::uint64_t> number(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

bool unit_is_bytes(std::string_view unit)
{
    if (unit.size() != 5)
        return false;
    // OR with 0x20 lowers ASCII letters, so "Bytes" and "BYTES" both match.
    for (std::size_t i = 0; i < 5; ++i)
        if ((unit[i] | 0x20) != "bytes"[i])
            return false;
    return true;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size)
{
    header = trim(header);
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, eq))))
        return {};
    std::string_view spec = trim(header.substr(eq + 1));
    if (spec.find(',') != std::string_view::npos)
        return {};
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return {};
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    // Suffix form, the last n bytes. With size 1000, "bytes=-200" gives 800..999 and "bytes=-5000"
    // gives 0..999; a zero suffix or an empty file is 416.
    if (a.empty()) {
        auto suffix = number(b);
        if (!suffix)
            return {};
        if (*suffix == 0 || size == 0)
            return {ByteRange::unsatisfiable};
        std::uint64_t n = std::min(*suffix, size);
        return {ByteRange::part, size - n, size - 1};
    }
    auto first = number(a);
    if (!first)
        return {};
    std::optional<std::uint64_t> last;
    if (!b.empty()) {
        last = number(b);
        // A last before first makes the header unusable, so the whole file is answered rather than
        // 416.
        if (!last || *last < *first)
            return {};
    }
    // A start at or past the end is 416, while an end past the end is cut to size - 1. With size
    // 1000, "bytes=500-5000" gives 500..999.
    if (*first >= size)
        return {ByteRange::unsatisfiable};
    return {ByteRange::part, *first, last ? std::min(*last, size - 1) : size - 1};
}

}  // namespace orvane::cadre
