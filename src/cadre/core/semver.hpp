#pragma once
// Semantic versions: major.minor.patch, an optional pre-release after "-"
// and optional build metadata after "+".

#include "cadre/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::cadre {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;

    std::string text() const;
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence as Semantic Versioning orders it (a pre-release below its
// release); build metadata breaks the last tie, none before any.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b)
{
    return compare(a, b) < 0;
}
inline bool operator>(const SemVer& a, const SemVer& b)
{
    return compare(a, b) > 0;
}

}  // namespace orvane::cadre
