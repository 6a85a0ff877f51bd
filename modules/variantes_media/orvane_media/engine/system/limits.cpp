/*
 * Takes a path's lower-cased extension and tests it against the image and video extension lists.
 */
#include "orvane_media/engine/system/limits.hpp"

#include <algorithm>

namespace orvane {

std::string suffix_of(std::string_view path)
{
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // No suffix for a name without a dot, a leading-dot name such as ".bashrc", or a trailing dot
    // such as "a.".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    // The suffix keeps its dot.
    std::string suffix(name.substr(dot));
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) {
        // Only ASCII letters are lowered, whatever the locale: "PHOTO.JPG" gives ".jpg".
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return suffix;
}

bool is_image_suffix(std::string_view suffix)
{
    return std::find(IMAGE_EXT.begin(), IMAGE_EXT.end(), suffix) != IMAGE_EXT.end();
}

bool is_video_suffix(std::string_view suffix)
{
    return std::find(VIDEO_EXT.begin(), VIDEO_EXT.end(), suffix) != VIDEO_EXT.end();
}

}  // namespace orvane
