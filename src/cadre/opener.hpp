#pragma once
// The opener plug-in: addresses in the system's default handler, and items
// shown in the file manager.

#include "cadre/app.hpp"
#include "cadre/result.hpp"

#include <filesystem>
#include <string>

namespace orvane::cadre {

class OpenerPlugin : public Plugin {
public:
    // The default handler of the address's scheme opens it.
    Result<void> open_url(const std::string& url) const;
    // The file manager shows the folder holding the item, the item selected
    // (freedesktop FileManager1), or at least opens that folder. The item
    // must exist: its canonical path is shown.
    Result<void> reveal_item(const std::filesystem::path& path) const;
};

}  // namespace orvane::cadre
