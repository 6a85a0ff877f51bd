#pragma once
// The release description that the update server answers with.

#include "cadre/result.hpp"
#include "cadre/semver.hpp"

#include <string>
#include <string_view>

namespace orvane::cadre {

struct Release {
    SemVer version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // Base64 of the signature file's text
};

// The package is the one under `platforms` for `platform`, or else the
// top-level `url` and `signature`.
Result<Release> parse_release(std::string_view body, std::string_view platform);

// This build's key under `platforms`, such as "linux-x86_64".
std::string current_platform();

}  // namespace orvane::cadre
