#pragma once
// Short clips made at test time with ffmpeg's generated sources, and the
// description ffprobe gives of a file.

#include "orvane_media/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

struct ClipOptions {
    double seconds = 1;
    std::string size = "64x48";
    int rate = 10;
    bool audio = true;
    // Extra output options, such as a filter or a pixel format.
    std::vector<std::string> extra = {};
};

// A testsrc clip with a sine tone (unless `audio` is false), H.264 and AAC,
// in the container named by the file's suffix.
std::filesystem::path make_clip(const std::filesystem::path& file, const ClipOptions& options = {});

// A still picture of noise, `side` pixels square, in the format named by the
// file's suffix; it compresses badly, so its exports are big.
std::filesystem::path noise_picture(const std::filesystem::path& file, int side);

// Runs the engine's ffmpeg with `args`; throws with its error output when it fails.
void run_ffmpeg(const std::vector<std::string>& args);

// ffprobe's streams and format of `file`, read with the input `options`
// (none: the demuxer that ffprobe picks by content).
Json describe(const std::filesystem::path& file, const std::vector<std::string>& options = {});

// Writes a display matrix turning the first track of an MP4 or MOV file by
// `degrees` (counter-clockwise, as ffprobe reports it), in place.
void set_track_rotation(const std::filesystem::path& file, double degrees);

// Makes the first track of a MOV file written with its media data first take
// its samples from `target` instead, by an alias data reference to that
// absolute path, in place.
void refer_track_to(const std::filesystem::path& file, const std::filesystem::path& target);

// Gives the first track of an MP4 or MOV file a creation date of its own,
// the file's staying unset, in place.
void date_first_track(const std::filesystem::path& file);

}  // namespace orvane::test
