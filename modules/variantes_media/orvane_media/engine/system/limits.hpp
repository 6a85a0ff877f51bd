#pragma once
// Sources the engine accepts and the limits of one job.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::array<std::string_view, 4> IMAGE_EXT{".png", ".jpg", ".jpeg", ".webp"};
inline constexpr std::array<std::string_view, 2> VIDEO_EXT{".mp4", ".mov"};
inline constexpr std::int64_t MAX_PIXELS = 40000000;
inline constexpr int MAX_TASKS = 500;
// A preview's video lasts at most this many seconds of its source.
inline constexpr double kPreviewSeconds = 5;

// The lower-cased suffix of a name's last component, from its last "." on;
// empty when that "." is the first or the last character.
std::string suffix_of(std::string_view path);

bool is_image_suffix(std::string_view suffix);
bool is_video_suffix(std::string_view suffix);

}  // namespace orvane
