/*
 * Runs inspect, recipe and render end to end with the shared engine's ffmpeg and ffprobe. The
 * inputs are clips and images generated into a scratch folder, and describe reads the output back
 * to check its streams, size, duration and metadata. The Render fixture gives each test its own
 * folder, a default output path and a Batch job. render reads that job's phase and cancel state,
 * so the cancellation tests act through it. Other tests change program paths or capabilities on a
 * copy of the shared engine to observe or steer how render runs its tools.
 */
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/job/render.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "support/image_fixtures.hpp"
#include "support/open_watch.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using orvane::Batch;
using orvane::Json;
using orvane::test::ClipOptions;
using orvane::test::describe;
using orvane::test::make_clip;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns the keys in the object's own iteration order. Tests compare them with ordered lists, so
// they check key order as well as key names.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Returns the first stream of the given codec_type, or null when there is none. The pointer refers
// into media.
const Json* stream_of(const Json& media, const std::string& type)
{
    for (const Json& stream : media["streams"])
        if (stream["codec_type"] == type)
            return &stream;
    return nullptr;
}

// Tag names that an export must never carry, lower-cased.
bool carries_private_tags(const Json& media)
{
    // Names are matched after the tag key is lower-cased, so a tag written as Title or TITLE is
    // caught too.
    static const std::vector<std::string> names{"location-eng", "com.apple.quicktime.location.iso6709",
                                                "make",         "model",
                                                "title",        "artist",
                                                "comment",      "location",
                                                "creation_time"};
    auto has = [&](const Json& tags) {
        for (const auto& item : tags.items()) {
            std::string name = item.key();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (std::find(names.begin(), names.end(), name) != names.end())
                return true;
        }
        return false;
    };
    // A missing tags object counts as empty. Container tags are checked first, then each stream's
    // tags.
    if (has(media["format"].value("tags", Json::object())))
        return true;
    for (const Json& stream : media["streams"])
        if (has(stream.value("tags", Json::object())))
            return true;
    return false;
}

// Either the measured record or, when sampling failed, the form that stands
// for it.
void expect_sample_form(const Json& sample)
{
    // A failed sample keeps label, method and samples, but has a null mean, an empty samples array
    // and a non-empty warning in place of distances and interpretation.
    if (sample.contains("warning")) {
        EXPECT_EQ(keys_of(sample),
                  (std::vector<std::string>{"label", "method", "mean_hamming_distance", "samples", "warning"}));
        EXPECT_TRUE(sample["mean_hamming_distance"].is_null());
        EXPECT_EQ(sample["samples"], Json::array());
        EXPECT_FALSE(sample["warning"].get<std::string>().empty());
    } else {
        EXPECT_EQ(keys_of(sample), (std::vector<std::string>{"label", "method", "distances", "mean_hamming_distance",
                                                             "samples", "interpretation"}));
    }
    EXPECT_EQ(sample["label"], "différence visuelle mesurée sur l'échantillon");
    EXPECT_EQ(sample["method"], "dHash 64 bits");
}

// Grain and mirror are always on, so each render goes through those edits. Speed, pitch and layout
// vary per test.
orvane::Settings settings_with(bool speed, bool pitch, const std::string& layout = "original")
{
    orvane::Settings::Fields fields;
    fields.speed = speed;
    fields.pitch = pitch;
    fields.layout = layout;
    fields.grain = true;
    fields.mirror = true;
    return orvane::Settings(fields);
}

class Render : public ::testing::Test {
protected:
    // inspect and render both pass the fixture's job. render writes to output unless a test calls
    // orvane::render directly with its own path.
    Json inspect(const fs::path& source) { return orvane::inspect(engine(), source, *job); }

    Json render(const fs::path& source, const Json& info, const Json& recipe, bool preview = false)
    {
        return orvane::render(engine(), source, info, output, orvane::read_recipe(recipe), *job, preview);
    }

    static orvane::Engine& engine() { return orvane::test::shared_engine(); }

    // Members are initialised in declaration order, so folder must come first: output and job are
    // built from its path.
    orvane::test::ScratchFolder folder;
    fs::path output = folder / "render.mp4";
    // The job exists before any test body runs. Its phase and cancel state are what the tests read
    // and set.
    std::shared_ptr<Batch> job = Batch::create(engine(), {folder / "a"}, folder.path(), orvane::Settings());
};

TEST_F(Render, VideoWithAudio)
{
    // The clip carries a title and a creation time, and the assert below confirms describe sees
    // them. That makes the later check that the export lacks them meaningful.
    auto source =
        make_clip(folder / "clip.mp4",
                  {.seconds = 2,
                   .size = "96x64",
                   .rate = 25,
                   .extra = {"-metadata", "title=Secret", "-metadata", "creation_time=2024-01-01T00:00:00Z"}});
    ASSERT_TRUE(carries_private_tags(describe(source)));
    Json info = inspect(source);
    Json recipe = orvane::recipe(info, settings_with(true, true), 0);
    Json result = render(source, info, recipe);

    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"elapsed_seconds", "validation", "sha256", "visual_sample"}));
    // The elapsed time must be positive and already rounded to milliseconds.
    const double elapsed = result["elapsed_seconds"].get<double>();
    EXPECT_GT(elapsed, 0);
    EXPECT_EQ(elapsed, orvane::round_to(elapsed, 3));
    EXPECT_EQ(result["sha256"], orvane::sha256(output));
    // After render returns, the job's last phase is the export check.
    EXPECT_EQ(job->snapshot()["phase"], "Vérification de l'export");
    expect_sample_form(result["visual_sample"]);

    Json media = describe(output);
    const Json* picture = stream_of(media, "video");
    ASSERT_TRUE(picture);
    EXPECT_EQ((*picture)["codec_name"], "h264");
    EXPECT_EQ((Json{(*picture)["width"], (*picture)["height"]}), recipe["dimensions"]);
    const Json* sound = stream_of(media, "audio");
    ASSERT_TRUE(sound);
    EXPECT_EQ((*sound)["codec_name"], "aac");
    EXPECT_FALSE(carries_private_tags(media));
    // Speed stretches time: a 2 s clip at speed 0.98 lasts about 2.04 s, checked within 0.2 s.
    const double expected = 2.0 / recipe["speed"].get<double>();
    EXPECT_NEAR(std::stod(media["format"]["duration"].get<std::string>()), expected, 0.2);
}

TEST_F(Render, MovWithoutAudioGivesAnMp4WithoutAudio)
{
    // A .mov source without audio must give an MP4 variant, and no pitch is drawn for it.
    auto source = make_clip(folder / "clip.mov", {.size = "64x48", .audio = false});
    Json info = inspect(source);
    EXPECT_EQ(orvane::variant_extension(source, info), ".mp4");
    Json recipe = orvane::recipe(info, settings_with(true, true, "square"), 0);
    EXPECT_EQ(recipe["pitch"], 1);  // no audio: nothing drawn
    render(source, info, recipe);
    Json media = describe(output);
    EXPECT_EQ(stream_of(media, "audio"), nullptr);
    EXPECT_NE(media["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    const Json* picture = stream_of(media, "video");
    EXPECT_EQ((Json{(*picture)["width"], (*picture)["height"]}), recipe["dimensions"]);
}

TEST_F(Render, CoverArtIsNotEncoded)
{
    // Builds a file whose first video stream is a 40x40 PNG marked attached_pic, alongside the
    // clip's own video and audio, all copied without re-encoding.
    auto clip = make_clip(folder / "plain.mp4", {.size = "64x48"});
    auto cover = folder / "cover.png";
    image_fixtures::save(
        image_fixtures::to_vips(image_fixtures::painted(40, 40,
                                                        [](int, int) {
                                                            return image_fixtures::Pixel{255, 0, 0, 255};
                                                        }),
                                3),
        cover);
    auto source = folder / "tagged.mp4";
    orvane::test::run_ffmpeg({"-i", cover.string(), "-i", clip.string(), "-map", "0", "-map", "1", "-c", "copy",
                              "-disposition:v:0", "attached_pic", source.string()});
    Json info = inspect(source);
    Json recipe = orvane::recipe(info, orvane::Settings(), 0);
    render(source, info, recipe);
    Json media = describe(output);
    // Only one video stream may remain, at the recipe's width, and the audio is kept.
    int pictures = 0;
    for (const Json& stream : media["streams"])
        pictures += stream["codec_type"] == "video";
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ((*stream_of(media, "video"))["width"], recipe["dimensions"][0]);
    EXPECT_NE(stream_of(media, "audio"), nullptr);
}

TEST_F(Render, RotatedSourceComesOutUpright)
{
    auto source = make_clip(folder / "turned.mp4", {.size = "64x48", .audio = false});
    // Marks the 64x48 track as turned 90 degrees. inspect must then report the displayed width,
    // 48.
    orvane::test::set_track_rotation(source, 90);
    Json info = inspect(source);
    ASSERT_EQ(info["width"], 48);
    Json recipe = orvane::recipe(info, orvane::Settings(), 0);
    render(source, info, recipe);
    Json media = describe(output);
    const Json* picture = stream_of(media, "video");
    EXPECT_EQ((Json{(*picture)["width"], (*picture)["height"]}), recipe["dimensions"]);
    // The first side data entry, if there is one, must carry no rotation other than 0.
    EXPECT_FALSE(picture->contains("side_data_list") && (*picture)["side_data_list"][0].value("rotation", 0) != 0);
}

TEST_F(Render, PreviewKeepsTheFirstFiveSeconds)
{
    // A 7-second clip rendered as a preview must come out at about 5 s.
    auto source = make_clip(folder / "long.mp4", {.seconds = 7, .size = "32x24", .rate = 10});
    Json info = inspect(source);
    Json recipe = orvane::recipe(info, settings_with(false, false), 0);
    render(source, info, recipe, true);
    EXPECT_NEAR(std::stod(describe(output)["format"]["duration"].get<std::string>()), 5.0, 0.2);
}

TEST_F(Render, PitchChainsEncodeWithAndWithoutRubberband)
{
    auto source = make_clip(folder / "tone.mp4", {.seconds = 2, .size = "32x24"});
    Json info = inspect(source);
    Json recipe = orvane::recipe(info, settings_with(true, true), 0);
    ASSERT_TRUE(recipe["pitch"].is_number_float());
    // Runs the pitch chain on copies of the shared engine, once with rubberband forced off and
    // once forced on when the engine has it.
    for (bool rubberband : {false, true}) {
        if (rubberband && !engine().capabilities.value("rubberband", false))
            continue;
        orvane::Engine chosen = engine();
        chosen.capabilities["rubberband"] = rubberband;
        auto out = folder / (std::string(rubberband ? "rubberband" : "asetrate") + ".mp4");
        orvane::render(chosen, source, info, out, orvane::read_recipe(recipe), *job);
        Json media = describe(out);
        EXPECT_NE(stream_of(media, "audio"), nullptr);
        EXPECT_NEAR(std::stod(media["format"]["duration"].get<std::string>()), 2.0 / recipe["speed"].get<double>(),
                    0.2);
    }
}

TEST_F(Render, ExistingOutputIsNeverOverwritten)
{
    auto source = make_clip(folder / "clip.mp4", {.size = "32x24", .audio = false});
    Json info = inspect(source);
    // A file already sits at the output path. render must fail with a MediaError whose message
    // starts with "FFmpeg/ffprobe : ", must neither succeed nor report cancellation, and must
    // leave the file's bytes as they were.
    folder.write("render.mp4", "keep me");
    try {
        render(source, info, orvane::recipe(info, orvane::Settings(), 0));
        FAIL();
    } catch (const orvane::Cancelled&) {
        FAIL();
    } catch (const orvane::MediaError& e) {
        // rfind from position 0 is a starts-with test.
        EXPECT_EQ(std::string(e.what()).rfind("FFmpeg/ffprobe : ", 0), 0u);
    }
    EXPECT_EQ(image_fixtures::read_bytes(output), "keep me");
}

// Each run of the recording programs: its arguments, one a line, then "--".
std::vector<std::vector<std::string>> runs_in(const fs::path& log)
{
    // Starts with one open run. Each "--" closes the current run and opens the next, so the
    // trailing "--" leaves an empty run that pop_back drops. An empty log gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream lines(image_fixtures::read_bytes(log));
    for (std::string line; std::getline(lines, line);) {
        if (line == "--")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

TEST_F(Render, EveryRunReadsItsFileThroughTheMovDemuxerOnly)
{
    auto source = make_clip(folder / "clip.mov", {.size = "32x24"});
    const fs::path log = folder / "runs";
    orvane::Engine recording = engine();
    // On a copy of the engine, replaces ffmpeg and ffprobe with scripts that append their
    // arguments and a "--" line to the log, then exec the real program with the same arguments.
    for (std::string* program : {&recording.ffmpeg, &recording.ffprobe}) {
        const std::string real = *program;
        *program = folder
                       .script(fs::path(real).filename().string() + "-recording",
                               "printf '%s\\n' \"$@\" -- >> '" + log.string() + "'\nexec '" + real + "' \"$@\"\n")
                       .string();
    }
    Json info = orvane::inspect(recording, source, *job);
    orvane::render(recording, source, info, output, orvane::read_recipe(orvane::recipe(info, orvane::Settings(), 0)),
                   *job);

    // Source: probe, encode and three frames; export: probe, full decode and
    // three frames.
    std::map<std::string, int> reads;
    for (const auto& run : runs_in(log)) {
        // Each run must read exactly one input. That input must be forced to the mov demuxer and
        // limited to the file and pipe protocols, with no other -f before it.
        ASSERT_EQ(std::count(run.begin(), run.end(), "-i"), 1) << run.front();
        const auto input = std::find(run.begin(), run.end(), "-i");
        ASSERT_GE(input - run.begin(), 4);
        ASSERT_NE(input + 1, run.end());
        EXPECT_EQ(std::vector<std::string>(input - 4, input + 2),
                  (std::vector<std::string>{"-f", "mov", "-protocol_whitelist", "file,pipe", "-i", input[1]}));
        EXPECT_EQ(std::count(run.begin(), input - 4, "-f"), 0) << "another input format";
        // Children get held descriptors, never the paths.
        EXPECT_EQ(input[1].rfind("/proc/self/fd/", 0), 0u) << input[1];
        // A run counts as reading the export when its input ends with the output file name.
        ++reads[input[1].ends_with("/" + output.filename().string()) ? "export" : "source"];
    }
    EXPECT_EQ(reads, (std::map<std::string, int>{{"source", 5}, {"export", 5}}));
}

TEST_F(Render, TrackDataInAnotherFileIsNeverRead)
{
    const fs::path kept = make_clip(folder / "kept.mov", {.size = "32x24", .audio = false});
    const fs::path source = make_clip(folder / "elsewhere.mov", {.size = "32x24", .audio = false});
    // Points the source's track data at kept. The first probe, with data references allowed, must
    // open kept, which shows the watch would see such a read.
    orvane::test::refer_track_to(source, kept);
    orvane::test::OpenWatch reading;
    reading.watch(kept);
    describe(source, {"-enable_drefs", "1", "-use_absolute_path", "1"});
    ASSERT_EQ(reading.opened(), std::set<std::string>{kept.string()}) << "the reference is followed when allowed";

    orvane::test::OpenWatch watch;
    watch.watch(kept);
    // inspect still succeeds here, but render must fail and never open kept.
    Json info = inspect(source);
    EXPECT_THROW(render(source, info, orvane::recipe(info, orvane::Settings(), 0)), orvane::MediaError);
    EXPECT_EQ(watch.opened(), std::set<std::string>{});
}

TEST_F(Render, CancelBeforeTheEncode)
{
    auto source = make_clip(folder / "clip.mp4", {.size = "32x24", .audio = false});
    Json info = inspect(source);
    // When the job is cancelled before render starts, Cancelled is thrown and no output file
    // appears.
    job->cancel();
    EXPECT_THROW(render(source, info, orvane::recipe(info, orvane::Settings(), 0)), orvane::Cancelled);
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(Render, CancelDuringTheEncode)
{
    // A 60 s clip at 640x360 keeps the encode running long enough to cancel it partway. The thread
    // polls the phase every 10 ms for up to 30 s and cancels either way, so it always ends.
    auto source = make_clip(folder / "long.mp4", {.seconds = 60, .size = "640x360", .rate = 30, .audio = false});
    Json info = inspect(source);
    std::thread canceller([&] {
        for (int i = 0; i < 3000 && job->snapshot()["phase"] != "Encodage"; ++i)
            std::this_thread::sleep_for(10ms);
        job->cancel();
    });
    EXPECT_THROW(render(source, info, orvane::recipe(info, orvane::Settings(), 0)), orvane::Cancelled);
    canceller.join();
}

TEST_F(Render, ImageVariant)
{
    auto source = folder / "photo.png";
    image_fixtures::save(image_fixtures::to_vips(image_fixtures::painted(40, 30,
                                                                         [](int x, int y) {
                                                                             return image_fixtures::Pixel{
                                                                                 static_cast<std::uint8_t>(x * 6),
                                                                                 static_cast<std::uint8_t>(y * 8), 30,
                                                                                 255};
                                                                         }),
                                                 4),
                         source);
    Json info = inspect(source);
    // The extension follows the source format in lower case, even for an upper-case name.
    EXPECT_EQ(orvane::variant_extension(folder / "PHOTO.PNG", info), ".png");
    Json recipe = orvane::recipe(info, orvane::Settings(), 0);
    auto image_output = folder / "render.png";
    Json result = orvane::render(engine(), source, info, image_output, orvane::read_recipe(recipe), *job);
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"elapsed_seconds", "validation", "sha256", "visual_sample"}));
    EXPECT_EQ(result["sha256"], orvane::sha256(image_output));
    // For images, validation holds exactly the decodable flag, the recipe dimensions and the
    // private-metadata flag.
    EXPECT_EQ(result["validation"],
              (Json{{"decodable", true}, {"dimensions", recipe["dimensions"]}, {"private_metadata_removed", true}}));
    expect_sample_form(result["visual_sample"]);
    // An image sample must be measured, never the warning form.
    EXPECT_FALSE(result["visual_sample"].contains("warning"));
    auto written = vips::VImage::new_from_file(image_output.c_str());
    EXPECT_EQ((Json{written.width(), written.height()}), recipe["dimensions"]);
}

TEST_F(Render, CancelDuringAnImageRenderTakesEffectWhenItReturns)
{
    auto source = folder / "photo.jpg";
    image_fixtures::save(
        image_fixtures::to_vips(image_fixtures::painted(16, 16,
                                                        [](int, int) {
                                                            return image_fixtures::Pixel{10, 20, 30, 255};
                                                        }),
                                3),
        source);
    Json info = inspect(source);
    // The job is cancelled before render. The image is still written, and Cancelled is raised once
    // render returns.
    job->cancel();
    auto image_output = folder / "render.jpg";
    const orvane::Recipe recipe = orvane::read_recipe(orvane::recipe(info, orvane::Settings(), 0));
    EXPECT_THROW(orvane::render(engine(), source, info, image_output, recipe, *job), orvane::Cancelled);
    EXPECT_TRUE(fs::exists(image_output));
}

}  // namespace
