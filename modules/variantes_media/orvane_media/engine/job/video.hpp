#pragma once
// A video variant: the ffmpeg filter chains that carry a recipe, and the
// argument list of its encode.

#include "orvane_media/engine/job/recipe.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

class Engine;

// Geometry and colour changes of `recipe` for a source of the record's
// display size.
std::string video_filter(const Json& source, const Recipe& recipe);

// Speed and pitch of `recipe`, and the audio realigned by the source's audio
// offset; rubberband keeps the tempo apart from the pitch when available.
std::string audio_filter(const Json& source, const Recipe& recipe, bool rubberband);

// Seconds of output: the source's duration (its first 5 s for a preview)
// divided by the speed.
double output_duration(const Json& source, const Recipe& recipe, bool preview);

// The encode of one video variant from `source` into `output` (an ".mp4"
// path), each the text that ffmpeg is given: a job gives the /proc/self/fd
// paths of what it holds open.
std::vector<std::string> encode_arguments(const Engine& engine, const std::filesystem::path& source, const Json& info,
                                          const std::filesystem::path& output, const Recipe& recipe, bool preview);

}  // namespace orvane
