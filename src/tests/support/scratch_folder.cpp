/*
 * ScratchFolder creates its folder with mkdtemp, which replaces the XXXXXX with unique characters
 * and fails rather than reuse a folder that exists. The destructor removes the folder through an
 * error_code, so it never throws.
 */
#include "support/scratch_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orvane::essai {

ScratchFolder::ScratchFolder(std::string_view prefix)
{
    std::string model = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (!::mkdtemp(model.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + model);
    // canonical resolves any symbolic link in the temporary folder's path, which is what path()
    // promises.
    path_ = std::filesystem::canonical(model);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvane::essai
