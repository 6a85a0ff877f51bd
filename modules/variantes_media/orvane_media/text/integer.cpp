/*
 * Parses a decimal int64 from text. Surrounding ASCII blanks and one sign are allowed, and single
 * underscores may separate digits. Out-of-range values saturate to the int64 bounds instead of
 * failing. " -1_000 " gives -1000, and "99999999999999999999" gives the maximum.
 */
#include "orvane_media/text/integer.hpp"

#include <limits>

namespace orvane {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::int64_t> read_integer(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);

    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // An empty text or a lone sign is not a number.
    if (text.empty())
        return std::nullopt;

    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    bool saturated = false;
    bool after_digit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            // An underscore must follow a digit and be followed by one. "_1", "1_" and "1__0" are
            // all refused.
            if (!after_digit || i + 1 == text.size())
                return std::nullopt;
            after_digit = false;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        after_digit = true;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The test is the same as magnitude * 10 + digit ≤ limit, without overflowing. For
        // "-9223372036854775808", 922337203685477580 > (limit - 8) / 10 saturates, and the result
        // is the exact minimum.
        if (magnitude > (limit - digit) / 10)
            saturated = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (saturated)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    auto value = static_cast<std::int64_t>(magnitude);
    // value never exceeds the int64 maximum, so negating it cannot overflow.
    return negative ? -value : value;
}

}  // namespace orvane
