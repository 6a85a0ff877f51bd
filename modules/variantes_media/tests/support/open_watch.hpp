#pragma once
// Which of some files were opened, by anyone, while a test ran.

#include "orvane_media/engine/system/file_descriptor.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace orvane::test {

class OpenWatch {
public:
    OpenWatch();

    // Watches `file` (which must exist) from now on.
    void watch(const std::filesystem::path& file);
    // The watched files opened since the last call.
    std::set<std::string> opened();

private:
    FileDescriptor fd_;
    std::map<int, std::string> files_;
};

}  // namespace orvane::test
