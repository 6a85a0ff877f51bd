/*
 * Makes a unique folder under the system temp directory with mkdtemp, and removes it recursively
 * on destruction, ignoring errors. write puts files in it, and tree lists any folder's entries,
 * sorted.
 */
#include "support/scratch_folder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvane::test {

ScratchFolder::ScratchFolder()
{
    // mkdtemp replaces the six X in place in the string's buffer, so afterward pattern holds the
    // created path.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name, const std::string& content, bool program) const
{
    auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    // owner_all gives the owner read, write and execute and clears every group and other bit, as
    // 0700.
    if (program)
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

std::vector<std::string> tree(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvane::test
