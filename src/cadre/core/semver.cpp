/*
 * Parses semantic version text into SemVer, writes it back as text, and orders two versions.
 * parse_semver takes build metadata after the first '+', then the pre-release after the first '-'
 * of what remains, and reads three numbers from the core. compare checks the numbers, then release
 * against pre-release, then pre-release identifiers, then build identifiers. Identifiers are
 * compared as digit strings, so none has to fit an integer.
 */
#include "cadre/semver.hpp"

#include <algorithm>
#include <charconv>

namespace orvane::cadre {
namespace {

// True when s holds one or more dot-separated identifiers, each non-empty and made only of ASCII
// letters, digits and '-'; "rc.1" passes, while "rc..1", "rc." and "" fail.
bool identifiers_valid(std::string_view s)
{
    if (s.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        auto end = s.find('.', start);
        auto id = s.substr(start, end - start);
        if (id.empty())
            return false;
        for (char c : id)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
                return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

bool number(std::string_view s, std::uint64_t& out)
{
    // A lone "0" passes but "01" does not; from_chars then refuses values past 64 bits, and the
    // end check refuses trailing text, so "3.4" read as a patch fails.
    if (s.empty() || (s.size() > 1 && s[0] == '0'))
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool all_digits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return !s.empty();
}

// Numbers of any length, by value; the text breaks a tie of leading zeros.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b)
{
    // An all-zero string strips to empty, because the npos from find_first_not_of is clamped to
    // the size; "007" and "7" both strip to "7", and the final text comparison then puts "007"
    // first.
    auto strip = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
    auto x = strip(a), y = strip(b);
    if (auto c = x.size() <=> y.size(); c != 0)
        return c;
    if (auto c = x.compare(y) <=> 0; c != 0)
        return c;
    return a.compare(b) <=> 0;
}

// Dot-separated identifiers: numeric ones by value and before alphanumeric
// ones, those in ASCII order; a shorter list first when all else is equal.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b)
{
    for (;;) {
        // Once either list runs out, the empty one sorts first, and two empty lists compare equal,
        // which is how two versions without build metadata tie.
        if (a.empty() || b.empty())
            return !a.empty() <=> !b.empty();
        auto ea = a.find('.'), eb = b.find('.');
        auto x = a.substr(0, ea), y = b.substr(0, eb);
        bool nx = all_digits(x), ny = all_digits(y);
        std::strong_ordering c = nx && ny   ? compare_numbers(x, y)
                                 : nx != ny ? (nx ? std::strong_ordering::less : std::strong_ordering::greater)
                                            : x.compare(y) <=> 0;
        if (c != 0)
            return c;
        a = ea == std::string_view::npos ? std::string_view() : a.substr(ea + 1);
        b = eb == std::string_view::npos ? std::string_view() : b.substr(eb + 1);
        if (a.empty() != b.empty())
            return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
}

}  // namespace

std::strong_ordering compare(const SemVer& a, const SemVer& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A version without a pre-release ranks above one that has one, so 1.0.0-rc.1 < 1.0.0.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0)
        return c;
    return compare_identifiers(a.build, b.build);
}

std::string SemVer::text() const
{
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        out += "-" + pre;
    if (!build.empty())
        out += "+" + build;
    return out;
}

Result<SemVer> parse_semver(std::string_view text)
{
    SemVer v;
    // The first '+' ends everything before it, so in "1.0.0-rc+b-2" the pre-release is "rc" and
    // the build is "b-2"; a '-' in the build never reaches the pre-release search.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!identifiers_valid(v.build))
            return failure("invalid build metadata in version '" + std::string(text) + "'");
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    // Only the first '-' splits, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!identifiers_valid(v.pre))
            return failure("invalid pre-release in version");
        core = text.substr(0, dash);
    }
    auto a = core.find('.');
    // b stays npos when the core has fewer than two dots, which refuses "1.2".
    auto b = a == std::string_view::npos ? a : core.find('.', a + 1);
    if (b == std::string_view::npos || !number(core.substr(0, a), v.major)
        || !number(core.substr(a + 1, b - a - 1), v.minor) || !number(core.substr(b + 1), v.patch))
        return failure("invalid version '" + std::string(text) + "'");
    return v;
}

}  // namespace orvane::cadre
