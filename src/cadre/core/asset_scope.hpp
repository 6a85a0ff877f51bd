#pragma once
// The files that the asset protocol may serve. It only grows: a folder with
// everything below it, or a single file. Below an allowed folder a name that
// begins with "." is not matched, so hidden files and folders stay closed.
// Requests are matched by their real path, so a link cannot lead outside.
// Paths are taken as they are: nothing is percent-decoded here.

#include "cadre/result.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cadre {

class AssetScope {
public:
    Result<void> allow_directory(const std::filesystem::path& folder);
    Result<void> allow_file(const std::filesystem::path& file);

    // True when `path`, taken as it is, lies inside the scope.
    bool contains(const std::filesystem::path& path) const;
    // The real path of what `path` names when both lie inside the scope: the
    // path to open, so that what was checked is what is served.
    std::optional<std::filesystem::path> admit(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::filesystem::path path;
        bool recursive;
    };
    Result<void> add(const std::filesystem::path& path, bool recursive);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace orvane::cadre
