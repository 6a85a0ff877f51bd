/*
 * Checks a finished video export and measures how it differs from its source. ffprobe and ffmpeg
 * run through the job on the descriptors that the HeldPath objects keep. verify_video_export
 * probes the export and compares its dimensions, audio presence and duration with the recipe and
 * the record. It then refuses any leftover private tag and decodes the whole file, and only after
 * that returns its record. video_visual_sample grabs one frame from the source and one from the
 * export at three matching times. It reduces each frame to a 9x8 grey image and a dHash, and
 * reports the distances.
 */
#include "orvane_media/engine/job/video_check.hpp"

#include "orvane_media/engine/image/dhash.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/media_input.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/job/video.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "orvane_media/engine/system/limits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

namespace {

// Seconds allowed for one single-frame grab.
constexpr double kGrabTimeout = 30;
// The grab scales to 9x8 in gray, one byte per pixel, so a full frame is exactly 72 bytes.
constexpr std::size_t kGrabBytes = 9 * 8;

const char* const kWrongShape = "Vérification vidéo : dimensions, durée ou audio incorrects.";
const char* const kPrivateTags = "Des métadonnées privées subsistent dans l'export.";
const char* const kNoSample = "Échantillonnage vidéo impossible.";

// Returns the first stream whose codec_type equals `type`, or null when the probe has no streams
// array or no such stream, so a missing field never throws.
const Json* first_stream(const Json& media, const char* type)
{
    if (!media.contains("streams") || !media.at("streams").is_array())
        return nullptr;
    for (const Json& stream : media.at("streams"))
        if (stream.is_object() && stream.value("codec_type", Json()) == type)
            return &stream;
    return nullptr;
}

// ffprobe writes decimals as text.
std::optional<double> decimal_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The whole text must parse: "12.5s" or "nan" counts as absent, so a partly numeric duration
    // fails the shape check instead of passing.
    if (end != text.c_str() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        // Only the ASCII letters A to Z are folded, byte by byte; any other byte stays as written.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return text;
}

bool private_tag_in(const Json& owner)
{
    // Tag names are lowercased before the lookup, so "Make" or "CREATION_TIME" match too.
    static const std::array<const char*, 9> names{"location-eng", "com.apple.quicktime.location.iso6709",
                                                  "make",         "model",
                                                  "title",        "artist",
                                                  "comment",      "location",
                                                  "creation_time"};
    if (!owner.is_object() || !owner.contains("tags") || !owner.at("tags").is_object())
        return false;
    for (const auto& tag : owner.at("tags").items()) {
        const std::string name = lower(tag.key());
        if (std::find(names.begin(), names.end(), name) != names.end())
            return true;
    }
    return false;
}

bool carries_private_tags(const Json& media)
{
    // The format's tags are checked first, then those of each stream; a missing format counts as
    // an empty object.
    if (private_tag_in(media.value("format", Json::object())))
        return true;
    if (media.contains("streams") && media.at("streams").is_array())
        for (const Json& stream : media.at("streams"))
            if (private_tag_in(stream))
                return true;
    return false;
}

// The seconds of source that the variant covers.
double rendered_span(const Json& info, bool preview)
{
    const double duration = info.at("duration").get<double>();
    return preview ? std::min(kPreviewSeconds, duration) : duration;
}

std::uint64_t frame_hash(const Engine& engine, const HeldPath& file, double seconds, Batch& job)
{
    std::vector<std::string> args{engine.ffmpeg, "-v", "error", "-nostdin",
                                  "-threads",    "2",  "-ss",   format_double(seconds)};
    add_media_input(args, file.text());
    args.insert(args.end(), {"-vf", "scale=9:8,format=gray", "-frames:v", "1", "-f", "rawvideo", "pipe:1"});
    // Any answer that is not exactly 72 bytes, whether empty or short, becomes the sampling
    // refusal, so no hash is ever made from partial data.
    const std::string grey = job.run(args, std::nullopt, true, kGrabTimeout, {file.fd()});
    if (grey.size() != kGrabBytes)
        throw MediaError(kNoSample);
    return dhash_grey(reinterpret_cast<const std::uint8_t*>(grey.data()));
}

}  // namespace

Json verify_video_export(const Engine& engine, const HeldPath& exported, const Json& info, const Recipe& recipe,
                         Batch& job, bool preview)
{
    const Json media = probe(engine, exported, &job);
    // The expected length uses the same formula as the encode, so preview and speed agree with
    // what ffmpeg was asked for.
    const double expected = output_duration(info, recipe, preview);
    const Json* picture = first_stream(media, "video");
    const bool audio = first_stream(media, "audio") != nullptr;
    const std::optional<double> measured = decimal_of(media.value("format", Json::object()).value("duration", Json()));
    // A probe without a video stream, or without a format duration that parses, is refused before
    // anything else is compared.
    if (!picture || !measured)
        throw MediaError(kWrongShape);
    const Json dimensions{picture->value("width", Json()), picture->value("height", Json())};
    const double fps = info.at("fps").get<double>();
    // The duration may be off by two frames or 0.2 s, whichever is larger: that is 0.4 s at 5 fps
    // and 0.2 s at 30 fps. An fps of zero or below falls back to 0.2 s.
    const double tolerance = fps > 0 ? std::max(0.2, 2 / fps) : 0.2;
    const Size& size = recipe.dimensions;
    // Width and height must equal the recipe's as JSON values, so values that are missing or given
    // as text fail. Audio must be present exactly when the record says the source has it.
    if (dimensions != Json::array({size.width, size.height}) || audio != info.at("audio").get<bool>()
        || std::abs(*measured - expected) > tolerance)
        throw MediaError(kWrongShape);
    if (carries_private_tags(media))
        throw MediaError(kPrivateTags);
    // A full decode to the null muxer with -xerror shows that every frame decodes; the optional
    // 0:a? map covers files without audio. The timeout is five times the expected length but at
    // least 60 s, so a 30 s export gets 150 s.
    std::vector<std::string> decode{engine.ffmpeg, "-v", "error", "-xerror", "-nostdin", "-threads", "2"};
    add_media_input(decode, exported.text());
    decode.insert(decode.end(), {"-map", "0:v:0", "-map", "0:a?", "-f", "null", "-"});
    job.run(decode, std::nullopt, false, std::max(60.0, expected * 5), {exported.fd()});
    // This point is reached only when every check has passed, so the decodable and
    // private_metadata_removed fields are always true.
    return Json{{"decodable", true},
                {"dimensions", dimensions},
                {"audio", audio},
                {"duration_seconds", *measured},
                {"expected_duration_seconds", expected},
                {"private_metadata_removed", true}};
}

Json video_visual_sample(const Engine& engine, const HeldPath& source, const HeldPath& exported, const Json& info,
                         const Recipe& recipe, Batch& job, bool preview)
{
    const double span = rendered_span(info, preview);
    const double speed = recipe.speed.value;
    Json distances = Json::array();
    Json samples = Json::array();
    int total = 0;
    // The source is sampled at 20%, 50% and 80% of the rendered span, and the export at those
    // times divided by the speed. For a 10 s span at speed 2, source times 2, 5 and 8 s are
    // compared with export times 1, 2.5 and 4 s.
    for (const double fraction : {0.2, 0.5, 0.8}) {
        const double at = span * fraction;
        const std::uint64_t before = frame_hash(engine, source, at, job);
        const std::uint64_t after = frame_hash(engine, exported, at / speed, job);
        // A failed grab throws MediaError here, so no partial record is ever returned.
        const int distance = hamming_distance(before, after);
        total += distance;
        distances.push_back(distance);
        samples.push_back(Json{{"source_time", round_to(at, 4)},
                               {"output_time", round_to(at / speed, 4)},
                               {"source", dhash_hex(before)},
                               {"output", dhash_hex(after)}});
    }
    // The mean is the total divided by three and rounded to three places: distances 4, 6 and 7
    // give 5.667.
    return Json{
        {"label", "différence visuelle mesurée sur l'échantillon"},
        {"method", "dHash 64 bits"},
        {"distances", std::move(distances)},
        {"mean_hamming_distance", round_to(total / 3.0, 3)},
        {"samples", std::move(samples)},
        {"interpretation", "0 peut être insensible aux retouches. Aucun seuil ou garantie lié aux plateformes."}};
}

}  // namespace orvane
