#pragma once
// A source opened once for its inspection: whatever becomes of its path
// afterwards, every byte that is hashed or decoded comes from this one file.

#include "orvane_media/engine/system/file_descriptor.hpp"

#include <filesystem>
#include <string>

namespace orvane {

struct SourceFile {
    std::filesystem::path given;     // as the job names it
    std::filesystem::path resolved;  // absolute, links followed: the record's name and suffix
    std::string suffix;              // of `resolved`, lower-cased
    FileDescriptor file;
};

// The path resolved, its suffix accepted, and the regular file there opened
// for reading: MediaError for another kind of file or another suffix, the
// file system's own errors as OsError.
SourceFile open_source(const std::filesystem::path& path);

}  // namespace orvane
