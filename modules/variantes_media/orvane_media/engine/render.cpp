/*
 * Produces one variant file and its record. It renders the image or encodes the video, then
 * verifies the output, hashes it and samples how it differs visually. Failures in verification and
 * hashing propagate. A MediaError from the sampling becomes a warning record and the variant stays
 * valid, while a cancellation still propagates.
 */
#include "orvane_media/engine/render.hpp"

#include "orvane_media/engine/batch.hpp"
#include "orvane_media/engine/errors.hpp"
#include "orvane_media/engine/image.hpp"
#include "orvane_media/engine/inspect.hpp"
#include "orvane_media/engine/limits.hpp"
#include "orvane_media/engine/verify.hpp"
#include "orvane_media/engine/video.hpp"

#include <chrono>

namespace orvane {

namespace {

constexpr double ENCODE_TIMEOUT = 7200;

// The record that stands for a sampling that failed: the variant stays valid.
Json failed_sample(const MediaError& error)
{
    return Json{{"label", "différence visuelle mesurée sur l'échantillon"},
                {"method", "dHash 64 bits"},
                {"mean_hamming_distance", nullptr},
                {"samples", Json::array()},
                {"warning", error.what()}};
}

}  // namespace

Json render(const Engine& engine, const std::filesystem::path& source, const Json& info,
            const std::filesystem::path& output, const Json& recipe, Batch& job, bool preview)
{
    const auto start = std::chrono::steady_clock::now();
    if (info.at("kind") == "image") {
        image_variant(source, output, recipe);
        // The image render does not go through job.run, so the stop flag is checked once it ends.
        if (job.stop.is_set())
            throw Cancelled();
    } else {
        // The encode runs with the expected output duration and a limit of 7200 seconds.
        job.run(encode_arguments(engine, source, info, output, recipe, preview),
                output_duration(info, recipe, preview), false, ENCODE_TIMEOUT);
    }
    job.update({{"phase", "Vérification de l'export"}});
    Json validation = verify(engine, output, info, recipe, job, preview);
    std::string digest = sha256(output, &job.stop);
    Json sample;
    try {
        sample = visual_sample(engine, source, output, info, recipe, job, preview);
    } catch (const Cancelled&) {
        // Cancelled is caught before MediaError and rethrown, so a stop is never recorded as a
        // sampling warning.
        throw;
    } catch (const MediaError& error) {
        sample = failed_sample(error);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return Json{{"elapsed_seconds", round_to(elapsed.count(), 3)},
                {"validation", std::move(validation)},
                {"sha256", std::move(digest)},
                {"visual_sample", std::move(sample)}};
}

std::string variant_extension(const std::filesystem::path& source, const Json& info)
{
    // An image variant keeps the suffix of its source; a variant of any other kind is ".mp4".
    return info.at("kind") == "image" ? suffix_of(source.string()) : ".mp4";
}

}  // namespace orvane
