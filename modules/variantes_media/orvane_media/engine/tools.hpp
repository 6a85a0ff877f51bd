#pragma once
// TEMPORARY local stand-in until the real one lands on main; never committed.
#include "orvane_media/json.hpp"
#include <string>
namespace orvane {
class Engine {
public:
    Engine(std::string ffmpeg_path = {}, std::string ffprobe_path = {}) : ffmpeg(std::move(ffmpeg_path)), ffprobe(std::move(ffprobe_path)) {}
    std::string ffmpeg, ffprobe;
    Json capabilities;
};
}
