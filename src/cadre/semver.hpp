#pragma once
// Semantic versions: major.minor.patch, an optional pre-release after "-"
// and optional build metadata after "+".

#include "cadre/result.hpp"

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

}  // namespace orvane::cadre
