#include "orvane_media/server/byte_range.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

namespace orvane {

namespace {

// Digits of any length; beyond 64 bits they stay "larger than any file".
std::int64_t digits_value(std::string_view digits)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        if (value > (max - (c - '0')) / 10)
            return max;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Read by hand: a regular expression over a header of some ten thousand
// digits recurses once per digit and overflows the stack.
std::variant<ByteRange, const char*> requested_range(const std::string& value, std::int64_t size)
{
    constexpr std::string_view unit = "bytes=";
    std::string_view spec(value);
    if (!spec.starts_with(unit))
        return "Plage invalide.";
    spec.remove_prefix(unit.size());
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return "Plage invalide.";
    std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    if (!all_digits(first) || !all_digits(last) || (first.empty() && last.empty()))
        return "Plage invalide.";
    ByteRange range{0, size - 1};
    if (!first.empty()) {
        range.start = digits_value(first);
        if (!last.empty())
            range.end = std::min(size - 1, digits_value(last));
    } else {
        range.start = std::max<std::int64_t>(0, size - digits_value(last));
    }
    if (!(0 <= range.start && range.start <= range.end && range.end < size))
        return "Plage hors fichier.";
    return range;
}

}  // namespace orvane
