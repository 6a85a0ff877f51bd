/*
 * Parses and prints semantic versions. parse_semver works from the right: build metadata after the
 * first '+', then the pre-release after the first '-' of what is left, then a core split on its
 * first two dots into three numbers. text() joins the parts in the same order. For example,
 * "1.2.3-rc.1+b5" gives build "b5", pre "rc.1" and core 1, 2, 3.
 */
#include "cadre/semver.hpp"

#include <charconv>

namespace orvane::cadre {
namespace {

// True for dot-separated identifiers that are each non-empty and made only of ASCII letters,
// digits or '-'. The empty string, "a..b" and "a." are all false.
bool identifiers_valid(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        auto end = s.find('.', start);
        // On the last identifier end is npos, so the subtraction wraps and substr takes the rest
        // of the text.
        auto id = s.substr(start, end - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Accepts "0" but no other number with a leading zero, so "01" fails. from_chars must consume
// every character and fit in 64 bits, so "1x" and overflowing text fail.
bool number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!identifiers_valid(v.build)) return failure("invalid build metadata in version '" + std::string(text) + "'");
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    // Only the first '-' splits, so "1.0.0-alpha-2" gives pre "alpha-2".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!identifiers_valid(v.pre)) return failure("invalid pre-release in version");
        core = text.substr(0, dash);
    }
    auto a = core.find('.');
    // b stays npos when the core has fewer than two dots, so "1.2" fails. With a third dot, the
    // patch text "3.4" fails in number().
    auto b = a == std::string_view::npos ? a : core.find('.', a + 1);
    if (b == std::string_view::npos || !number(core.substr(0, a), v.major) ||
        !number(core.substr(a + 1, b - a - 1), v.minor) || !number(core.substr(b + 1), v.patch))
        return failure("invalid version '" + std::string(text) + "'");
    return v;
}

}  // namespace orvane::cadre
