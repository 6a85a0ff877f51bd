/*
 * Makes one variant file and its result record. An image goes through the source's prepared photo
 * and is written in process, then reopened and decoded once for both verification and the visual
 * sample. A video goes to an FFmpeg child through job.run and gets its own verification. Both
 * paths then hash the written file, take the sample with any failure reduced to a warning, and
 * time the whole step.
 */
#include "orvane_media/engine/job/render.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/job/image_check.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/prepared_source.hpp"
#include "orvane_media/engine/job/verify.hpp"
#include "orvane_media/engine/job/video.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/regular_file.hpp"
#include "orvane_media/engine/system/source_file.hpp"

#include <chrono>

namespace orvane {

namespace {

// The limit in seconds that job.run gives one video encode: two hours.
constexpr double kEncodeTimeout = 7200;

// The record that stands for a sampling that failed: the variant stays valid.
Json failed_sample(const MediaError& error)
{
    // The record has no distance and no samples, and it carries the error's text as `warning`.
    return Json{{"label", "différence visuelle mesurée sur l'échantillon"},
                {"method", "dHash 64 bits"},
                {"mean_hamming_distance", nullptr},
                {"samples", Json::array()},
                {"warning", error.what()}};
}

// The sample of `take`, or its failed form for a MediaError other than a cancel.
template <class Take>
Json sample_or_warning(const Take& take)
{
    try {
        return take();
    } catch (const Cancelled&) {
        throw;
    } catch (const MediaError& error) {
        return failed_sample(error);
    }
}

void before_open(Batch& job)
{
    // The hook is optional, and this file calls it before each of its opens.
    if (job.before_open)
        job.before_open();
}

// The render's hash, read through its held folder. The folder is private,
// but a FIFO there must not hold the worker in the open.
std::string render_sha256(const TreeFolder& folder, const std::string& name, Batch& job)
{
    before_open(job);
    const FileDescriptor file = open_regular_file_at(folder.fd(), name, folder.path() / name);
    if (!file)
        throw MediaError(kExportMissing);
    return sha256(file.get(), folder.path() / name, &job.stop);
}

Json render_result(std::chrono::steady_clock::time_point start, Json validation, std::string digest, Json sample)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return Json{{"elapsed_seconds", round_to(elapsed.count(), 3)},
                {"validation", std::move(validation)},
                {"sha256", std::move(digest)},
                {"visual_sample", std::move(sample)}};
}

// The export is decoded once, for its verification and its sample both.
Json render_image(const SourceFile& source, const TreeFolder& folder, const std::string& name, const Recipe& recipe,
                  Batch& job, PreparedSource& prepared)
{
    const auto start = std::chrono::steady_clock::now();
    // This may decode the photo now, so that time counts in this variant's elapsed_seconds.
    const PreparedImage& photo = prepared.image_of(source);
    before_open(job);
    image_variant(photo.pixels, folder, name, recipe);
    // image_variant is not given the job, so a stop during the write is only seen here, after it.
    if (job.stop.is_set())
        throw Cancelled();
    job.update({{"phase", "Vérification de l'export"}});
    before_open(job);
    const FileDescriptor written = open_regular_file_at(folder.fd(), name, folder.path() / name);
    if (!written)
        throw MediaError(kExportMissing);
    // The file is reopened rather than reusing the pixels, so verification checks what actually
    // reached the file.
    const vips::VImage stored = decode_export(written.get());
    Json validation = verify_image_export(stored, recipe);
    std::string digest = render_sha256(folder, name, job);
    // The sample compares the prepared photo's dhash with the decoded export.
    Json sample = sample_or_warning([&] { return image_visual_sample(photo.hash, stored); });
    return render_result(start, std::move(validation), std::move(digest), std::move(sample));
}

}  // namespace

Json render(const Engine& engine, const SourceFile& source, const Json& info, const TreeFolder& folder,
            const std::string& name, const Recipe& recipe, Batch& job, bool preview, PreparedSource& prepared)
{
    // Images return here and keep their own start time.
    if (info.at("kind") == "image")
        return render_image(source, folder, name, recipe, job, prepared);
    const auto start = std::chrono::steady_clock::now();
    // Both descriptors are listed in the last argument of run, so that the child receives them.
    const HeldPath input = HeldPath::file(source.file.get());
    const HeldPath output = HeldPath::in_folder(folder.fd(), name);
    // Output is not captured; output_duration gives run the length against which FFmpeg's progress
    // becomes a fraction.
    job.run(encode_arguments(engine, input.text(), info, output.text(), recipe, preview),
            output_duration(info, recipe, preview), false, kEncodeTimeout, {input.fd(), output.fd()});
    job.update({{"phase", "Vérification de l'export"}});
    Json validation = verify(engine, output, info, recipe, job, preview);
    std::string digest = render_sha256(folder, name, job);
    Json sample = sample_or_warning([&] { return visual_sample(engine, input, output, info, recipe, job, preview); });
    return render_result(start, std::move(validation), std::move(digest), std::move(sample));
}

Json render(const Engine& engine, const std::filesystem::path& source, const Json& info,
            const std::filesystem::path& output, const Recipe& recipe, Batch& job, bool preview)
{
    // A fresh PreparedSource is made on every call, so nothing is kept for other variants of that
    // source.
    PreparedSource alone;
    // The output's parent folder is opened and held for the file name.
    return render(engine, open_source(source), info, TreeFolder::open(output.parent_path()), output.filename().string(),
                  recipe, job, preview, alone);
}

std::string variant_extension(const std::filesystem::path& source, const Json& info)
{
    return info.at("kind") == "image" ? suffix_of(source.string()) : ".mp4";
}

}  // namespace orvane
