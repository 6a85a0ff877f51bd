/*
 * Tests how a video export is checked against its source's inspection record and the recipe, and
 * how frames of source and export are sampled and compared by dHash. Each test makes small clips
 * with make_clip in a scratch folder, inspects the source, then calls verify or visual_sample
 * through fixture helpers. The helpers open the export's parent folder and pass the export by name
 * inside it. A failed check surfaces as a MediaError whose text is compared, and a cancelled job
 * raises Cancelled. The fixture's one Batch carries the cancellation state for every call.
 */
#include "orvane_media/engine/image/dhash.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/job/verify.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "support/scratch_folder.hpp"
#include "support/recipe_fixtures.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvane::Batch;
using orvane::Json;
using orvane::test::ClipOptions;
using orvane::test::describe;
using orvane::test::make_clip;
namespace fs = std::filesystem;

namespace {

// One text covers wrong dimensions, wrong duration and missing audio alike.
const std::string kWrongShape = "Vérification vidéo : dimensions, durée ou audio incorrects.";
const std::string kPrivateTags = "Des métadonnées privées subsistent dans l'export.";

// The tests compare these lists in order, so the order in which the record yields its keys is
// checked as well.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Only the size and the speed count in the checks.
orvane::Recipe recipe_of(int width, int height, double speed = 1)
{
    // Starts from the neutral recipe of that size, so speed is the only change that can differ.
    Json recipe = orvane::test::neutral_recipe(width, height, 7);
    recipe["speed"] = speed;
    return orvane::read_recipe(recipe);
}

class VerifyVideo : public ::testing::Test {
protected:
    // One engine serves all tests.
    static orvane::Engine& engine() { return orvane::test::shared_engine(); }

    // The inspection record gives the duration, fps and audio that verify and sampling compare
    // against.
    Json inspect(const fs::path& source) { return orvane::inspect(engine(), source, *job); }

    // The export reached through its held folder, as the job reaches it.
    Json verify(const fs::path& output, const Json& info, const orvane::Recipe& recipe, bool preview = false)
    {
        // The folder stays open until verify returns, and the export is reached by name within it.
        const orvane::TreeFolder held = orvane::TreeFolder::open(output.parent_path());
        return orvane::verify(engine(), orvane::HeldPath::in_folder(held.fd(), output.filename().string()), info,
                              recipe, *job, preview);
    }

    // The source through its open file, the export through its held folder.
    Json sample(const fs::path& source, const fs::path& output, const Json& info, const orvane::Recipe& recipe,
                bool preview = false)
    {
        // The source is passed as an open file and the export by name within its held folder, each
        // kept open for the call.
        const orvane::SourceFile opened = orvane::open_source(source);
        const orvane::TreeFolder held = orvane::TreeFolder::open(output.parent_path());
        return orvane::visual_sample(engine(), orvane::HeldPath::file(opened.file.get()),
                                     orvane::HeldPath::in_folder(held.fd(), output.filename().string()), info, recipe,
                                     *job, preview);
    }

    // The text of the MediaError that `verify` raises, or "" when it passes.
    std::string refusal(const fs::path& output, const Json& info, const orvane::Recipe& recipe)
    {
        // Only MediaError is caught; an empty result means verify returned without throwing.
        try {
            verify(output, info, recipe);
        } catch (const orvane::MediaError& error) {
            return error.what();
        }
        return "";
    }

    // Declared before job so it is built first, since job's creation uses its path.
    orvane::test::ScratchFolder folder;
    // The job that carries cancellation for every verify and sample call.
    std::shared_ptr<Batch> job = Batch::create(engine(), {folder / "a"}, folder.path(), orvane::Settings());
};

TEST_F(VerifyVideo, GoodExportGivesTheRecord)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 2, .size = "64x48", .rate = 10});
    auto output = make_clip(folder / "output.mp4", {.seconds = 2, .size = "32x24", .rate = 10});
    // A 2 s 32x24 export of a 2 s 64x48 source at speed 1 passes all checks.
    Json record = verify(output, inspect(source), recipe_of(32, 24));

    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"decodable", "dimensions", "audio", "duration_seconds",
                                                         "expected_duration_seconds", "private_metadata_removed"}));
    EXPECT_EQ(record["decodable"], true);
    EXPECT_EQ(record["dimensions"], Json::array({32, 24}));
    EXPECT_EQ(record["audio"], true);
    // The measured duration must be the container duration that the probe reports for the export.
    EXPECT_EQ(record["duration_seconds"].get<double>(),
              std::stod(describe(output)["format"]["duration"].get<std::string>()));
    EXPECT_TRUE(record["expected_duration_seconds"].is_number_float());
    // A 2 s source at speed 1 gives exactly 2.0, stored as a float.
    EXPECT_EQ(record["expected_duration_seconds"].get<double>(), 2.0);
    EXPECT_EQ(record["private_metadata_removed"], true);
}

TEST_F(VerifyVideo, ExpectedDurationFollowsSpeedAndPreview)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 7, .size = "32x24", .rate = 10, .audio = false});
    Json info = inspect(source);
    auto halved = make_clip(folder / "halved.mp4", {.seconds = 3.5, .size = "32x24", .rate = 10, .audio = false});
    // A 7 s source at speed 2 is expected to last 3.5 s.
    EXPECT_EQ(verify(halved, info, recipe_of(32, 24, 2))["expected_duration_seconds"].get<double>(), 3.5);
    auto preview = make_clip(folder / "preview.mp4", {.seconds = 5, .size = "32x24", .rate = 10, .audio = false});
    // In preview the expected duration is cut to 5 s, whatever the source's 7 s.
    Json record = verify(preview, info, recipe_of(32, 24), true);
    EXPECT_EQ(record["expected_duration_seconds"].get<double>(), 5.0);
    // The record reports the export's audio, which these clips lack.
    EXPECT_EQ(record["audio"], false);
}

TEST_F(VerifyVideo, RefusesWhatDoesNotMatch)
{
    struct Case {
        std::string name;
        ClipOptions output;
        orvane::Recipe recipe;
        std::string text;
    };
    const std::vector<Case> cases{
        {"narrow.mp4", {.seconds = 2, .size = "30x24"}, recipe_of(32, 24), kWrongShape},
        {"short.mp4", {.seconds = 1, .size = "32x24"}, recipe_of(32, 24), kWrongShape},
        {"silent.mp4", {.seconds = 2, .size = "32x24", .audio = false}, recipe_of(32, 24), kWrongShape},
        {"titled.mp4",
         {.seconds = 2, .size = "32x24", .extra = {"-metadata", "title=Secret"}},
         recipe_of(32, 24),
         kPrivateTags},
        {"dated.mp4",
         {.seconds = 2, .size = "32x24", .extra = {"-metadata", "creation_time=2024-01-01T00:00:00Z"}},
         recipe_of(32, 24),
         kPrivateTags},
        // Metadata keys keep the case they were given.
        {"capital_tag.mp4",
         {.seconds = 2, .size = "32x24", .extra = {"-movflags", "use_metadata_tags", "-metadata", "Make=Camera"}},
         recipe_of(32, 24),
         kPrivateTags},
    };
    // The silent case relies on this source carrying audio.
    auto source = make_clip(folder / "source.mp4", {.seconds = 2, .size = "64x48"});
    Json info = inspect(source);
    for (const Case& c : cases) {
        auto output = make_clip(folder / c.name, c.output);
        // An empty text would mean verify accepted the clip.
        EXPECT_EQ(refusal(output, info, c.recipe), c.text) << c.name;
    }
}

TEST_F(VerifyVideo, PrivateTagOfATrackIsRefused)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 2, .size = "64x48"});
    auto output = make_clip(folder / "output.mp4", {.seconds = 2, .size = "32x24"});
    // Puts a creation_time tag on the first stream only.
    orvane::test::date_first_track(output);
    const Json media = describe(output);
    // The two assertions confirm the tag is on the track and not on the container, so the refusal
    // shows that track tags are checked.
    ASSERT_TRUE(media["streams"][0]["tags"].contains("creation_time"));
    ASSERT_FALSE(media["format"]["tags"].contains("creation_time"));
    EXPECT_EQ(refusal(output, inspect(source), recipe_of(32, 24)), kPrivateTags);
}

TEST_F(VerifyVideo, ToleranceWidensAtLowFrameRates)
{
    auto output = make_clip(folder / "output.mp4", {.seconds = 2, .size = "32x24", .rate = 10, .audio = false});
    auto source = make_clip(folder / "source.mp4", {.seconds = 2, .size = "32x24", .rate = 10, .audio = false});
    Json info = inspect(source);
    // Measured from an export the source itself accepts.
    const double measured = verify(output, info, recipe_of(32, 24))["duration_seconds"].get<double>();
    // The claimed duration is now 0.3 s off the real one.
    info["duration"] = measured + 0.3;
    info["fps"] = 30;
    // At 30 fps, 0.3 s lies outside the tolerance.
    EXPECT_EQ(refusal(output, info, recipe_of(32, 24)), kWrongShape);
    info["fps"] = 5;
    // At 5 fps the tolerance is wide enough to accept the same gap.
    EXPECT_EQ(refusal(output, info, recipe_of(32, 24)), "");
}

TEST_F(VerifyVideo, TruncatedExportFailsThroughTheTools)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 2, .size = "64x48"});
    Json info = inspect(source);
    for (const bool faststart : {true, false}) {
        ClipOptions options{.seconds = 2, .size = "32x24"};
        // +faststart moves the file's index to the front, so halving the file cuts media data in
        // one case and the index in the other.
        if (faststart)
            options.extra = {"-movflags", "+faststart"};
        auto output = make_clip(folder / (faststart ? "front.mp4" : "back.mp4"), options);
        fs::resize_file(output, fs::file_size(output) / 2);
        // Either way the failure must come from running the tools, marked by their prefix, rather
        // than from a shape check.
        EXPECT_TRUE(refusal(output, info, recipe_of(32, 24)).starts_with("FFmpeg/ffprobe : ")) << faststart;
    }
}

TEST_F(VerifyVideo, IdenticalClipsSampleAtZeroDistance)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 2, .size = "64x48", .rate = 10});
    auto output = folder / "copy.mp4";
    fs::copy_file(source, output);
    // A byte-for-byte copy must hash the same at every sample point.
    Json record = sample(source, output, inspect(source), recipe_of(64, 48));

    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"label", "method", "distances", "mean_hamming_distance",
                                                         "samples", "interpretation"}));
    EXPECT_EQ(record["label"], "différence visuelle mesurée sur l'échantillon");
    EXPECT_EQ(record["method"], "dHash 64 bits");
    EXPECT_EQ(record["distances"], Json::array({0, 0, 0}));
    EXPECT_TRUE(record["mean_hamming_distance"].is_number_float());
    EXPECT_EQ(record["mean_hamming_distance"].get<double>(), 0.0);
    EXPECT_EQ(record["interpretation"],
              "0 peut être insensible aux retouches. Aucun seuil ou garantie lié aux plateformes.");
    ASSERT_EQ(record["samples"].size(), 3u);
    // The sample times are 20, 50 and 80 percent of the 2 s duration.
    const std::vector<double> times{0.4, 1.0, 1.6};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& pair = record["samples"][i];
        EXPECT_EQ(keys_of(pair), (std::vector<std::string>{"source_time", "output_time", "source", "output"}));
        EXPECT_EQ(pair["source_time"].get<double>(), times[i]);
        EXPECT_EQ(pair["output_time"].get<double>(), times[i]);
        EXPECT_EQ(pair["source"], pair["output"]);
        // Each hash is written as a string of 16 characters.
        EXPECT_EQ(pair["source"].get<std::string>().size(), 16u);
    }
}

TEST_F(VerifyVideo, SampleTimesFollowSpeedAndPreview)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 12, .size = "32x24", .rate = 5, .audio = false});
    Json info = inspect(source);
    // Setting the duration to exactly 12 makes the sample times exact: 2.4, 6.0 and 9.6.
    info["duration"] = 12.0;
    Json full = sample(source, source, info, recipe_of(32, 24, 2));
    Json preview = sample(source, source, info, recipe_of(32, 24), true);
    // 20, 50 and 80 percent of 12 s for the full export.
    const std::vector<double> full_times{2.4, 6.0, 9.6};
    // The same fractions of the 5 s preview cut.
    const std::vector<double> preview_times{1.0, 2.5, 4.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(full["samples"][i]["source_time"].get<double>(), full_times[i]);
        // The export time is the source time divided by the speed of 2, rounded to four places.
        EXPECT_EQ(full["samples"][i]["output_time"].get<double>(), orvane::round_to(full_times[i] / 2, 4));
        EXPECT_EQ(preview["samples"][i]["source_time"].get<double>(), preview_times[i]);
    }
    // Sampling the source against itself gives zero distances.
    EXPECT_EQ(preview["distances"], Json::array({0, 0, 0}));
}

TEST_F(VerifyVideo, GrabPastTheEndFailsTheSample)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 1, .size = "32x24", .audio = false});
    Json info = inspect(source);
    // A claimed 100 s puts the sample times at 20, 50 and 80 s, all past the end of a 1 s clip.
    info["duration"] = 100.0;
    try {
        sample(source, source, info, recipe_of(32, 24));
        // The failure must be a MediaError with the sampling text; neither a normal return nor
        // Cancelled is accepted.
        FAIL() << "sampled past the end";
    } catch (const orvane::Cancelled&) {
        FAIL() << "cancelled";
    } catch (const orvane::MediaError& error) {
        EXPECT_STREQ(error.what(), "Échantillonnage vidéo impossible.");
    }
}

TEST_F(VerifyVideo, CancelledJobStopsVerification)
{
    auto source = make_clip(folder / "source.mp4", {.seconds = 1, .size = "32x24"});
    Json info = inspect(source);
    // Cancelling before the call must make verify raise Cancelled instead of a refusal text.
    job->cancel();
    EXPECT_THROW(verify(source, info, recipe_of(32, 24)), orvane::Cancelled);
}

}  // namespace
