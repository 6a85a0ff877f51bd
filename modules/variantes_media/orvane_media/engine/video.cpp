/*
 * Builds the ffmpeg command line that renders one video variant from a recipe. video_filter and
 * audio_filter turn recipe fields into filter chains, and output_duration derives the -t length.
 * encode_arguments joins them with fixed codec settings into one argument list. Every number goes
 * through number(), so integers and doubles from JSON each keep their own text. Json::at throws on
 * a missing key, so the source info and the recipe must hold every key read here.
 */
#include "orvane_media/engine/video.hpp"

#include "orvane_media/engine/limits.hpp"
#include "orvane_media/engine/tools.hpp"

#include <algorithm>
#include <cstdint>

namespace orvane {

namespace {

// Integers bare, doubles in their shortest form with a point: a switched-off
// change stays an integer and prints without one.
std::string number(const Json& value)
{
    return value.is_number_float() ? format_double(value.get<double>()) : std::to_string(value.get<std::int64_t>());
}

std::string number(double value)
{
    return format_double(value);
}

bool equals(const Json& value, double neutral)
{
    // The comparison is exact, so a zoom of 1 or 1.0 counts as neutral, while 1.0000001 does not.
    return value.get<double>() == neutral;
}

// W / zoom truncated, brought down to an even number, at least 2.
std::int64_t zoomed_side(std::int64_t side, double zoom)
{
    // Example: side 1000 at zoom 3 gives 333, trimmed to 332. The floor of 2 matters when the zoom
    // is heavy: side 4 at zoom 3 gives 1, then 0, then 2.
    auto cut = static_cast<std::int64_t>(static_cast<double>(side) / zoom);
    cut -= cut % 2;
    return std::max<std::int64_t>(2, cut);
}

}  // namespace

std::string video_filter(const Json& source, const Json& recipe)
{
    const std::string W = number(source.at("width"));
    const std::string H = number(source.at("height"));
    const std::string w = number(recipe.at("dimensions").at(0));
    const std::string h = number(recipe.at("dimensions").at(1));
    const Json& zoom = recipe.at("zoom");

    // The first scale pins the frame to the width and height the source info reports, and setsar=1
    // makes the pixels square, so the zoom crop below works from that size.
    std::vector<std::string> parts{"scale=" + W + ":" + H, "setsar=1"};
    if (!equals(zoom, 1)) {
        const double factor = zoom.get<double>();
        // The crop keeps a window of the zoomed size. Recipe x and y place it as a fraction of the
        // leftover width and height: 0 is the left or top edge and 1 the right or bottom.
        parts.push_back("crop=" + std::to_string(zoomed_side(source.at("width").get<std::int64_t>(), factor)) + ":" +
                        std::to_string(zoomed_side(source.at("height").get<std::int64_t>(), factor)) + ":(iw-ow)*" +
                        number(recipe.at("x")) + ":(ih-oh)*" + number(recipe.at("y")));
    }
    // Layout "original" scales straight to the target size. Fit "pad" shrinks the frame inside the
    // target and centres it on black. Any other fit grows the frame to cover the target and crops
    // the centre. force_divisible_by=2 keeps the scaled sides even.
    if (recipe.at("layout") == "original") {
        parts.push_back("scale=" + w + ":" + h);
    } else if (recipe.at("fit") == "pad") {
        parts.push_back("scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease:force_divisible_by=2");
        parts.push_back("pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:color=black");
    } else {
        parts.push_back("scale=" + w + ":" + h + ":force_original_aspect_ratio=increase:force_divisible_by=2");
        parts.push_back("crop=" + w + ":" + h + ":(iw-ow)/2:(ih-oh)/2");
    }
    parts.push_back("eq=brightness=" + number(recipe.at("brightness")) + ":contrast=" + number(recipe.at("contrast")) +
                    ":saturation=" + number(recipe.at("saturation")));
    // Grain is only added when it is non-zero. Its seed is the recipe seed reduced modulo
    // 2147483647.
    if (!equals(recipe.at("grain"), 0))
        parts.push_back("noise=alls=" + number(recipe.at("grain")) + ":allf=t:all_seed=" +
                        std::to_string(recipe.at("seed").get<std::int64_t>() % 2147483647));
    if (recipe.at("mirror").get<bool>())
        parts.push_back("hflip");
    // Dividing the timestamps by speed makes speed 2 play twice as fast. output_duration divides
    // the -t length by the same speed, so the cut matches. The frame is then made square-pixeled
    // again and converted to yuv420p.
    parts.push_back("setpts=(PTS-STARTPTS)/" + number(recipe.at("speed")));
    parts.push_back("setsar=1");
    parts.push_back("format=yuv420p");

    std::string chain;
    for (const auto& part : parts)
        chain += (chain.empty() ? "" : ",") + part;
    return chain;
}

std::string audio_filter(const Json& source, const Json& recipe, bool rubberband)
{
    const Json& speed = recipe.at("speed");
    const Json& pitch = recipe.at("pitch");
    const std::string V = number(speed);
    const std::string P = number(pitch);
    std::string chain = "asetpts=PTS-STARTPTS,";
    // At pitch 1, atempo alone changes the speed. When rubberband is available, one filter sets
    // tempo and pitch together. Otherwise asetrate scales the sample rate by the pitch, which
    // shifts both pitch and speed, and atempo then applies speed/pitch so the net tempo stays at
    // speed. For example, speed 1.5 with pitch 1.2 gives atempo=1.25.
    if (equals(pitch, 1))
        chain += "atempo=" + V;
    else if (rubberband)
        chain += "rubberband=tempo=" + V + ":pitch=" + P;
    else
        chain += "aresample=48000,asetrate=48000*" + P + ",aresample=48000,atempo=" +
                 number(speed.get<double>() / pitch.get<double>());
    // The source's audio offset is divided by speed, like the video timestamps, and added to every
    // audio timestamp. The final aresample then aligns the samples to those timestamps from time
    // zero.
    const double offset = source.at("audio_offset").get<double>() / speed.get<double>();
    return chain + ",asetpts=PTS+(" + number(offset) + ")/TB,aresample=async=1:first_pts=0";
}

double output_duration(const Json& source, const Json& recipe, bool preview)
{
    const double duration = source.at("duration").get<double>();
    // Preview caps the source length at kPreviewSeconds before the speed division. A 100 s source
    // at speed 2 gives 50 s, or kPreviewSeconds/2 in preview when kPreviewSeconds is below 100.
    return (preview ? std::min(kPreviewSeconds, duration) : duration) / recipe.at("speed").get<double>();
}

std::vector<std::string> encode_arguments(const Engine& engine, const std::filesystem::path& source, const Json& info,
                                          const std::filesystem::path& output, const Json& recipe, bool preview)
{
    // "V" picks video streams that are not attached pictures: the stream
    // that inspection measured, never the cover art.
    std::vector<std::string> args{engine.ffmpeg,
                                  "-hide_banner", "-v", "error", "-xerror", "-nostdin", "-n",
                                  "-threads", "2", "-filter_threads", "2",
                                  "-protocol_whitelist", "file,pipe",
                                  "-i", source.string(),
                                  "-map", "0:V:0",
                                  "-map_metadata", "-1", "-map_metadata:s", "-1", "-map_chapters", "-1",
                                  "-vf", video_filter(info, recipe),
                                  "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-threads", "2",
                                  "-fps_mode", "vfr", "-metadata:s:v:0", "rotate=0",
                                  "-t", number(output_duration(info, recipe, preview))};
    // The first audio stream is mapped only when the info says the source has audio; otherwise -an
    // leaves the output without an audio track. A capabilities object without "rubberband" reads
    // as false.
    if (info.at("audio").get<bool>()) {
        const bool rubberband = engine.capabilities.value("rubberband", false);
        for (std::string arg : {"-map", "0:a:0", "-c:a", "aac", "-b:a", "192k", "-af"})
            args.push_back(arg);
        args.push_back(audio_filter(info, recipe, rubberband));
    } else {
        args.push_back("-an");
    }
    // -progress pipe:1 sends progress to standard output for the caller to read.
    for (std::string arg : {"-movflags", "+faststart", "-progress", "pipe:1"})
        args.push_back(arg);
    // The output path comes last. Because -n was given earlier, an existing file there makes the
    // encode fail rather than be overwritten.
    args.push_back(output.string());
    return args;
}

}  // namespace orvane
