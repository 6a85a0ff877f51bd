#include "orvane_media/engine/system/errors.hpp"

#include "orvane_media/engine/system/held_path.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvane {

namespace {

// The descriptions of ENOSPC and EDQUOT in the C library's own locale, the
// one that the engine and FFmpeg write them in.
constexpr std::string_view kNoRoomDescriptions[] = {"No space left on device", "Disk quota exceeded"};

// An OsError's text: "[Errno N] description", then ": '" and the path, to
// the end of the text.
constexpr std::string_view kErrno = "[Errno ";
constexpr std::string_view kPathOpens = ": '";

bool is_out_of_room(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

std::string describe(int code, const std::filesystem::path& path)
{
    std::string text = std::string(kErrno) + std::to_string(code) + "] " + std::strerror(code);
    if (!path.empty())
        text += std::string(kPathOpens) + path.string() + "'";
    return is_out_of_room(code) ? std::string(kNoRoom) + text : text;
}

// The system's descriptions hold no ": '", so the first one after "[Errno"
// opens the path, whatever the path itself holds.
std::string_view without_os_path(std::string_view text)
{
    const std::size_t start = text.starts_with(kNoRoom) ? kNoRoom.size() : 0;
    if (text.substr(start).starts_with(kErrno))
        text = text.substr(0, text.find(kPathOpens, start));
    return text;
}

// A held path ends at its descriptor's digits, or with the engine's own name
// of an entry in a held folder, which holds no blank, quote or colon.
std::string without_held_paths(std::string_view text)
{
    std::string out;
    for (auto at = text.find(kHeldPrefix); at != std::string_view::npos; at = text.find(kHeldPrefix)) {
        out += text.substr(0, at);
        std::size_t end = at + kHeldPrefix.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < text.size() && text[end] == '/')
            end = std::min(text.find_first_of(" \t\n'\":", end), text.size());
        text.remove_prefix(end);
    }
    return out.append(text);
}

}  // namespace

std::string without_paths(std::string_view text)
{
    return without_held_paths(without_os_path(text));
}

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
