// The integer reading rule over any text, against a plain reference: blanks
// around, one sign, digits with single underscores between them, saturating
// at the 64-bit bounds.
#include "orvane_media/text/integer.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns nullopt for text the rule rejects, and otherwise the value clamped to the int64 range;
// for example "-9_223_372_036_854_775_809" gives the minimum.
std::optional<std::int64_t> reference(std::string_view text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    text = text.substr(first, last - first);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Rejects an empty text, a lone sign and a leading or trailing underscore; because the first
    // character is then never '_', text[i - 1] below always stays in range.
    if (text.empty() || text.front() == '_' || text.back() == '_')
        return std::nullopt;
    // Clamping to cap after each digit keeps value * 10 + 9 well inside __int128 while still
    // marking a magnitude too large for either sign.
    __int128 value = 0;
    const __int128 cap = static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            if (text[i - 1] == '_')
                return std::nullopt;
            continue;
        }
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > cap)
            value = cap;
    }
    // cap equals the magnitude of the int64 minimum, so "-9223372036854775808" maps exactly to the
    // minimum, and any larger magnitude saturates there.
    if (negative)
        return value >= cap ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(-value);
    return value >= cap ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any disagreement, whether in acceptance or in value, aborts.
    if (orvane::read_integer(text) != reference(text))
        std::abort();
    return 0;
}
