/*
 * Uses the first command-line argument as the folder, creating it if needed, or else makes a fresh
 * one.
 */
#include "scratch_folder.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace orvane::bench {

std::filesystem::path scratch_folder(int argc, char** argv, const char* prefix)
{
    if (argc > 1) {
        std::filesystem::create_directories(argv[1]);
        return argv[1];
    }
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the XXXXXX in place, so pattern becomes the created folder's path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace orvane::bench
