#pragma once
// A file opened for reading only when it is a regular file: a FIFO or a
// device put where a file was expected never makes the open wait.

#include "orvane_media/engine/system/file_descriptor.hpp"

#include <filesystem>
#include <string>

namespace orvane {

// `path` opened for reading, links followed; an empty descriptor when what
// is there is not a regular file. Any other failure to open it: OsError.
FileDescriptor open_regular_file(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `folder`, with no link
// followed: a link counts as no regular file. `path` names it in errors.
FileDescriptor open_regular_file_at(int folder, const std::string& name, const std::filesystem::path& path);

}  // namespace orvane
