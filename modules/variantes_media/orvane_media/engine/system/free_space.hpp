#pragma once
// The room left for the user on a file system.

#include <cstdint>
#include <filesystem>

namespace orvane {

// Room that uploads and jobs leave free beyond the bytes they expect to write.
inline constexpr std::int64_t kSpaceMargin = 100000000;

// Bytes available to the user on the file system of `folder`; OsError when
// the system cannot say.
std::uintmax_t free_space(const std::filesystem::path& folder);

}  // namespace orvane
