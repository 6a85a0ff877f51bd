/*
 * Builds the text of an OsError as "[Errno code] system description: 'path'", with the path part
 * left out when the path is empty.
 */
#include "orvane_media/engine/errors.hpp"

#include <cstring>

namespace orvane {

namespace {

std::string describe(int code, const std::filesystem::path& path)
{
    std::string text = "[Errno " + std::to_string(code) + "] " + std::strerror(code);
    if (!path.empty())
        text += ": '" + path.string() + "'";
    return text;
}

}  // namespace

OsError::OsError(int code, const std::filesystem::path& path) : std::runtime_error(describe(code, path)), code_(code) {}

// Takes the code and the first path of a filesystem error.
OsError::OsError(const std::filesystem::filesystem_error& e) : OsError(e.code().value(), e.path1()) {}

}  // namespace orvane
