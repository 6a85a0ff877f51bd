#pragma once
// The engine's toolbox: which ffmpeg and ffprobe it runs, and what they can do.

#include "orvane_media/json.hpp"

#include <filesystem>
#include <string>

namespace orvane {

class Engine {
public:
    // Looks the tools up and probes them; throws MediaError when they are
    // missing, broken or lack libx264 and AAC, StopRequested when a stop
    // request arrives during the probe.
    explicit Engine(std::string ffmpeg_arg = {}, std::string ffprobe_arg = {});

    std::string ffmpeg;
    std::string ffprobe;
    Json capabilities;
};

// The folder `.tools` beside the engine's package folder.
std::filesystem::path tools_folder();

// The folder that holds the engine's package (the page template lives there).
std::filesystem::path package_folder();

// True when `listing` holds `word` with no letter, digit or "_" around it.
bool has_word(std::string_view listing, std::string_view word);

}  // namespace orvane
