/*
 * Parses a "bytes=first-last" Range value into an inclusive byte range of a file of the given
 * size, or returns an error text; "first-" runs to the last byte and "-n" asks for the last n
 * bytes.
 */
#include "orvane_media/byte_range.hpp"

#include <algorithm>
#include <limits>
#include <regex>

namespace orvane {

namespace {

// Digits of any length; beyond 64 bits they stay "larger than any file".
std::int64_t digits_value(const std::string& digits)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        // The check comes before the multiply, so value * 10 + digit never overflows.
        if (value > (max - (c - '0')) / 10)
            return max;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::variant<ByteRange, const char*> requested_range(const std::string& value, std::int64_t size)
{
    static const std::regex pattern("bytes=([0-9]*)-([0-9]*)");
    std::smatch m;
    if (!std::regex_match(value, m, pattern) || (m[1].length() == 0 && m[2].length() == 0))
        return "Plage invalide.";
    ByteRange range{0, size - 1};
    if (m[1].length() > 0) {
        range.start = digits_value(m[1]);
        if (m[2].length() > 0)
            range.end = std::min(size - 1, digits_value(m[2]));
    } else {
        // For example, "-500" on a 200-byte file clamps start to 0, which gives the whole file.
        range.start = std::max<std::int64_t>(0, size - digits_value(m[2]));
    }
    if (!(0 <= range.start && range.start <= range.end && range.end < size))
        return "Plage hors fichier.";
    return range;
}

}  // namespace orvane
