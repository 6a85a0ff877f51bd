#pragma once
// Installation of a package in place of the application's folder. The
// package is a gzip tarball of the folder's content; it is unpacked into a
// new folder beside it, which is then swapped in by renames, so that a
// failure at any step leaves the installed folder whole.
//
// The folder's file `version` holds the version text of the package, which
// must be the version that the package was announced as: a signature
// proves the bytes, not which release they are.

#include "cadre/result.hpp"
#include "cadre/semver.hpp"

#include <filesystem>
#include <string>

namespace orvane::cadre {

// `program` is the executable's name, which the package must hold;
// `version` is the announced one.
Result<void> install_package(const std::filesystem::path& package, const std::filesystem::path& folder,
                             const std::string& program, const SemVer& version);

// The name of the version file at the root of the application's folder.
inline constexpr const char* VERSION_FILE = "version";

}  // namespace orvane::cadre
