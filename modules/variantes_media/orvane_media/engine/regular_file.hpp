#pragma once
// A file opened for reading only when it is a regular file: a FIFO or a
// device put where a file was expected never makes the open wait.

#include "orvane_media/engine/file_descriptor.hpp"

#include <filesystem>

namespace orvane {

// `path` opened for reading, links followed; an empty descriptor when what
// is there is not a regular file. Any other failure to open it: OsError.
FileDescriptor open_regular_file(const std::filesystem::path& path);

}  // namespace orvane
