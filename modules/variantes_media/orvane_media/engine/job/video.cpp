/*
 * Builds the ffmpeg command line that encodes one video variant from a source-info record and a
 * recipe. video_filter and audio_filter turn the recipe into filter chains, and output_duration
 * gives the length to encode. encode_arguments joins these with the input, the stream maps, the
 * libx264 and AAC settings and progress reporting on stdout. Nothing here runs ffmpeg; the
 * functions only build text.
 */
#include "orvane_media/engine/job/video.hpp"

#include "orvane_media/engine/job/media_input.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/limits.hpp"

#include <algorithm>
#include <cstdint>

namespace orvane {

namespace {

// W / zoom truncated, brought down to an even number, at least 2.
std::int64_t zoomed_side(std::int64_t side, double zoom)
{
    // Example: side 1080 at zoom 1.1 gives 981.8, which truncates to 981 and is made even as 980.
    // Side 3 at zoom 2 gives 1, then 0, so the floor of 2 applies.
    auto cut = static_cast<std::int64_t>(static_cast<double>(side) / zoom);
    cut -= cut % 2;
    return std::max<std::int64_t>(2, cut);
}

}  // namespace

std::string video_filter(const Json& source, const Recipe& recipe)
{
    const std::string W = format_number(number_of(source.at("width")));
    const std::string H = format_number(number_of(source.at("height")));
    const std::string w = std::to_string(recipe.dimensions.width);
    const std::string h = std::to_string(recipe.dimensions.height);

    // The chain starts by scaling to the record's width and height with square pixels, so every
    // later step measures the frame in those units.
    std::vector<std::string> parts{"scale=" + W + ":" + H, "setsar=1"};
    // Any zoom other than 1 crops a window of width/zoom by height/zoom. recipe.x and recipe.y
    // place that window as a fraction of the spare width and height, so 0.5 centres it.
    if (recipe.zoom.value != 1) {
        const double factor = recipe.zoom.value;
        parts.push_back("crop=" + std::to_string(zoomed_side(source.at("width").get<std::int64_t>(), factor)) + ":"
                        + std::to_string(zoomed_side(source.at("height").get<std::int64_t>(), factor)) + ":(iw-ow)*"
                        + format_number(recipe.x) + ":(ih-oh)*" + format_number(recipe.y));
    }
    // The original layout stretches straight to the target size. pad fits the frame inside the
    // target and centres it on black bars. Any other fit fills the target and crops the overflow
    // equally from both sides. force_divisible_by=2 keeps the scaled sides even.
    if (recipe.layout == "original") {
        parts.push_back("scale=" + w + ":" + h);
    } else if (recipe.fit == "pad") {
        parts.push_back("scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease:force_divisible_by=2");
        parts.push_back("pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:color=black");
    } else {
        parts.push_back("scale=" + w + ":" + h + ":force_original_aspect_ratio=increase:force_divisible_by=2");
        parts.push_back("crop=" + w + ":" + h + ":(iw-ow)/2:(ih-oh)/2");
    }
    parts.push_back("eq=brightness=" + format_number(recipe.brightness) + ":contrast=" + format_number(recipe.contrast)
                    + ":saturation=" + format_number(recipe.saturation));
    // The noise is temporal (allf=t) and its seed comes from the recipe, reduced modulo
    // 2147483647, so the same recipe always gets the same grain.
    if (recipe.grain.value != 0)
        parts.push_back("noise=alls=" + format_number(recipe.grain)
                        + ":allf=t:all_seed=" + std::to_string(recipe.seed % 2147483647));
    if (recipe.mirror)
        parts.push_back("hflip");
    // Dividing the timestamps by the speed plays the video faster when the speed is above 1: at
    // speed 1.25, a frame at 10 s lands at 8 s.
    parts.push_back("setpts=(PTS-STARTPTS)/" + format_number(recipe.speed));
    parts.push_back("setsar=1");
    parts.push_back("format=yuv420p");

    // The steps are joined with commas into one chain, in the order they were pushed.
    std::string chain;
    for (const auto& part : parts)
        chain += (chain.empty() ? "" : ",") + part;
    return chain;
}

std::string audio_filter(const Json& source, const Recipe& recipe, bool rubberband)
{
    const std::string V = format_number(recipe.speed);
    const std::string P = format_number(recipe.pitch);
    std::string chain = "asetpts=PTS-STARTPTS,";
    // Pitch 1 needs only atempo. Otherwise rubberband sets tempo and pitch separately. Without
    // rubberband, asetrate moves pitch and speed together by P, and atempo then applies
    // speed/pitch so the net tempo is still the speed: speed 1.2 with pitch 1.05 gives atempo
    // 1.142857.
    if (recipe.pitch.value == 1)
        chain += "atempo=" + V;
    else if (rubberband)
        chain += "rubberband=tempo=" + V + ":pitch=" + P;
    else
        chain += "aresample=48000,asetrate=48000*" + P
                 + ",aresample=48000,atempo=" + format_double(recipe.speed.value / recipe.pitch.value);
    // The source's audio offset is scaled by the speed, like the video timestamps, and added back
    // after the reset to zero: an offset of 0.5 s at speed 2 becomes 0.25 s.
    const double offset = source.at("audio_offset").get<double>() / recipe.speed.value;
    return chain + ",asetpts=PTS+(" + format_double(offset) + ")/TB,aresample=async=1:first_pts=0";
}

double output_duration(const Json& source, const Recipe& recipe, bool preview)
{
    const double duration = source.at("duration").get<double>();
    // A preview caps the source span at kPreviewSeconds before dividing by the speed. A 12 s
    // source at speed 2 gives 6 s in full; in preview it gives min(kPreviewSeconds, 12) / 2.
    return (preview ? std::min(kPreviewSeconds, duration) : duration) / recipe.speed.value;
}

std::vector<std::string> encode_arguments(const Engine& engine, const std::filesystem::path& source, const Json& info,
                                          const std::filesystem::path& output, const Recipe& recipe, bool preview)
{
    // "V" picks video streams that are not attached pictures: the stream
    // that inspection measured, never the cover art.
    // clang-format off
    std::vector<std::string> args{engine.ffmpeg,
                                  "-hide_banner", "-v", "error", "-xerror", "-nostdin", "-n",
                                  "-threads", "2", "-filter_threads", "2"};
    // -n makes ffmpeg refuse an existing output file rather than overwrite it, and -xerror makes
    // it stop at the first error.
    add_media_input(args, source.string());
    // -map_metadata and -map_chapters set to -1 drop the source's tags and chapters at file and
    // stream level; the verification later refuses any private tag that remains. -t caps the
    // output at output_duration.
    args.insert(args.end(), {"-map", "0:V:0",
                             "-map_metadata", "-1", "-map_metadata:s", "-1", "-map_chapters", "-1",
                             "-vf", video_filter(info, recipe),
                             "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-threads", "2",
                             "-fps_mode", "vfr", "-metadata:s:v:0", "rotate=0",
                             "-t", format_double(output_duration(info, recipe, preview))});
    // clang-format on
    if (info.at("audio").get<bool>()) {
        // Rubberband is used only when the capability probe recorded it; a missing key counts as
        // false.
        const bool rubberband = engine.capabilities.value("rubberband", false);
        for (std::string arg : {"-map", "0:a:0", "-c:a", "aac", "-b:a", "192k", "-af"})
            args.push_back(arg);
        args.push_back(audio_filter(info, recipe, rubberband));
    } else {
        // -an gives an export without audio, matching a record without audio; the verification
        // compares the two.
        args.push_back("-an");
    }
    // -progress pipe:1 writes progress lines to stdout, and +faststart moves the index to the
    // front of the file.
    for (std::string arg : {"-movflags", "+faststart", "-progress", "pipe:1"})
        args.push_back(arg);
    args.push_back(output.string());
    return args;
}

}  // namespace orvane
