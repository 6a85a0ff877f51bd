#pragma once
// A private temporary folder for one test, removed with everything in it.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes a file, executable when `program` is true.
    std::filesystem::path write(const std::string& name, const std::string& content, bool program = false) const;
    // An executable shell script that runs `body`.
    std::filesystem::path script(const std::string& name, const std::string& body) const
    {
        return write(name, "#!/bin/sh\n" + body, true);
    }

private:
    std::filesystem::path path_;
};

// Every entry name under `folder`, relative to it, sorted.
std::vector<std::string> tree(const std::filesystem::path& folder);

}  // namespace orvane::test
