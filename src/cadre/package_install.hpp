#pragma once
// Installation of a package in place of the application's folder. The
// package is a gzip tarball of the folder's content; it is unpacked into a
// new folder beside it, which is then swapped in by renames, so that a
// failure at any step leaves the installed folder whole.

#include "cadre/result.hpp"

#include <filesystem>
#include <string>

namespace orvane::cadre {

// `program` is the executable's name, which the package must hold.
Result<void> install_package(const std::filesystem::path& package, const std::filesystem::path& folder,
                             const std::string& program);

}  // namespace orvane::cadre
