#pragma once
// A fresh private folder for a test, removed with everything in it when the
// object goes, also after a failed assertion.

#include <filesystem>
#include <string_view>

namespace orvane::essai {

class ScratchFolder {
public:
    // Under the temporary folder, its name begun with `prefix`; throws when it
    // cannot be made.
    explicit ScratchFolder(std::string_view prefix = "orvane-essai");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Its real path: no link on the way.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace orvane::essai
