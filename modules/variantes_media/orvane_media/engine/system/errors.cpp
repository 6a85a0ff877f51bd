#include "orvane_media/engine/system/errors.hpp"

#include <cstring>

namespace orvane {

namespace {

// The descriptions of ENOSPC and EDQUOT in the C library's own locale, the
// one that the engine and FFmpeg write them in.
constexpr std::string_view kNoRoomDescriptions[] = {"No space left on device", "Disk quota exceeded"};

bool is_out_of_room(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

std::string describe(int code, const std::filesystem::path& path)
{
    std::string text = "[Errno " + std::to_string(code) + "] " + std::strerror(code);
    if (!path.empty())
        text += ": '" + path.string() + "'";
    return is_out_of_room(code) ? std::string(kNoRoom) + text : text;
}

}  // namespace

std::string marking_no_room(std::string text)
{
    for (const auto description : kNoRoomDescriptions)
        if (text.find(description) != std::string::npos && !text.starts_with(kNoRoom))
            return std::string(kNoRoom) + text;
    return text;
}

OsError::OsError(int code, const std::filesystem::path& path) : std::runtime_error(describe(code, path)), code_(code) {}

OsError::OsError(const std::filesystem::filesystem_error& e) : OsError(e.code().value(), e.path1()) {}

}  // namespace orvane
