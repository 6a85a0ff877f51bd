// Whole jobs with the real inspection and render: generated photos and clips,
// real ffmpeg and libvips, the output folder read back.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/public.hpp"
#include "support/engine_process.hpp"
#include "support/image_fixtures.hpp"
#include "support/job_fixture.hpp"
#include "support/video_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using orvane::Batch;
using orvane::Json;
using orvane::Settings;
using orvane::test::make_clip;
namespace fs = std::filesystem;

namespace {

using orvane::test::read_file;

using orvane::test::tree;

// Returns the address of the first entry in media's "streams" array whose codec_type equals type,
// or nullptr when none does. The pointer aims into media, so media must outlive it.
const Json* stream_of(const Json& media, const std::string& type)
{
    for (const Json& stream : media["streams"])
        if (stream["codec_type"] == type)
            return &stream;
    return nullptr;
}

// Lowercases each key before comparing, so a tag stored as "TITLE" or "Title" still matches
// "title". name must already be lowercase, and an empty tags object gives false.
bool has_tag(const Json& tags, const std::string& name)
{
    for (const auto& item : tags.items()) {
        std::string key = item.key();
        // Passing each byte through unsigned char keeps std::tolower defined for bytes above 127,
        // such as those of UTF-8 keys.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key == name)
            return true;
    }
    return false;
}

class JobRun : public orvane::test::JobFixture {
protected:
    // Writes a painted width×height picture into scratch and returns its path. The uint8_t casts
    // wrap the channels, so x = 40 gives 280, stored as 24. A bands value of 4 keeps a fourth
    // channel, which the first test expects to survive as alpha only for alpha.png.
    fs::path photo(const std::string& name, int width, int height, int bands = 3)
    {
        auto picture = image_fixtures::painted(width, height, [](int x, int y) {
            return image_fixtures::Pixel{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 90,
                                         static_cast<std::uint8_t>(100 + x)};
        });
        const fs::path path = scratch / name;
        image_fixtures::save(image_fixtures::to_vips(picture, bands), path);
        return path;
    }

    // Dereferences the job's directory without a check, so it holds only once the job has made its
    // folder. CancelBeforeTheWorkerStarts, where none is made, tests directory() itself.
    static fs::path folder_of(const Batch& job) { return *job.directory(); }
};

TEST_F(JobRun, EveryKindOfSourceToItsFolder)
{
    const fs::path jpeg = photo("photo.jpg", 40, 30);
    const fs::path png = photo("alpha.png", 24, 36, 4);
    // The mp4 carries a title tag and audio. The mov has an uppercase extension and no audio, yet
    // its output is still variante-001.mp4 under "004-Film", with the name's case kept.
    const fs::path mp4 =
        make_clip(scratch / "clip.mp4", {.seconds = 1, .size = "64x48", .extra = {"-metadata", "title=Secret"}});
    const fs::path mov = make_clip(scratch / "Film.MOV", {.seconds = 1, .size = "48x32", .audio = false});
    // One variant per source gives four results. Folders are numbered 001 to 004 in the order the
    // sources are passed.
    auto a = job({jpeg, png, mp4, mov}, Settings({.count = 1}));
    const Json end = finish(*a);

    ASSERT_EQ(end["status"], "completed") << end["errors"];
    EXPECT_EQ(end["completed"], 4);
    EXPECT_EQ(folder_of(*a), destination / ("orvane-variantes-" + a->id));
    EXPECT_EQ(tree(folder_of(*a)),
              (std::vector<std::string>{"001-photo", "001-photo/variante-001.jpg", "002-alpha",
                                        "002-alpha/variante-001.png", "003-clip", "003-clip/variante-001.mp4",
                                        "004-Film", "004-Film/variante-001.mp4", "manifest.json"}));

    // The manifest on disk must match, byte for byte, the public form of the final snapshot with
    // engine_contract_version set to 2, printed by dump_manifest.
    Json expected = orvane::instantane_public(end);
    expected["engine_contract_version"] = 2;
    EXPECT_EQ(read_file(folder_of(*a) / "manifest.json"), orvane::dump_manifest(expected));

    // Each result's checksum must match its file and the file must be decodable. Images are
    // reopened with libvips and must match the recipe size, carry no EXIF or XMP block, and have
    // alpha only for the PNG source. Clips must have a video stream of the recipe size, audio
    // exactly when the source had it, and no title tag.
    for (const Json& result : end["results"]) {
        const fs::path file = folder_of(*a) / result["file"].get<std::string>();
        const Json& size = result["recipe"]["dimensions"];
        EXPECT_EQ(result["sha256"], orvane::sha256(file));
        EXPECT_EQ(result["validation"]["decodable"], true) << file;
        if (result["source"]["kind"] == "image") {
            auto image = vips::VImage::new_from_file(file.c_str());
            EXPECT_EQ((Json{image.width(), image.height()}), size) << file;
            // get_typeof gives 0 when the image has no field of that name.
            EXPECT_EQ(image.get_typeof("exif-data"), 0u) << file;
            EXPECT_EQ(image.get_typeof("xmp-data"), 0u) << file;
            EXPECT_EQ(image.has_alpha(), result["source"]["name"] == "alpha.png") << file;
            continue;
        }
        const Json media = orvane::test::describe(file);
        const Json* picture = stream_of(media, "video");
        ASSERT_TRUE(picture) << file;
        EXPECT_EQ((Json{(*picture)["width"], (*picture)["height"]}), size) << file;
        EXPECT_EQ(stream_of(media, "audio") != nullptr, result["source"]["audio"].get<bool>()) << file;
        // value() falls back to an empty object when the container has no tags, and has_tag then
        // finds no key.
        EXPECT_FALSE(has_tag(media["format"].value("tags", Json::object()), "title")) << file;
    }
    // Results keep source order: index 2 is clip.mp4, made with audio, and index 3 is Film.MOV,
    // made with .audio = false.
    EXPECT_EQ(end["results"][2]["source"]["audio"], true);
    EXPECT_EQ(end["results"][3]["source"]["audio"], false);
}

// The third job() argument, true, makes a preview job. With the same settings and seed 7, its
// first variant must have the same recipe and the same bytes as the full job's first variant,
// while its folder takes the "orvane-preview-" prefix.
TEST_F(JobRun, PreviewMatchesTheFirstVariant)
{
    const fs::path source = photo("view.png", 32, 32);
    auto full = job({source}, Settings({.count = 2, .seed = 7}));
    auto preview = job({source}, Settings({.count = 2, .seed = 7}), true);
    const Json made = finish(*full);
    const Json shown = finish(*preview);
    ASSERT_EQ(made["status"], "completed");
    ASSERT_EQ(shown["status"], "completed");
    EXPECT_EQ(folder_of(*preview), destination / ("orvane-preview-" + preview->id));
    EXPECT_EQ(shown["results"][0]["recipe"], made["results"][0]["recipe"]);
    EXPECT_EQ(read_file(folder_of(*preview) / "001-view/variante-001.png"),
              read_file(folder_of(*full) / "001-view/variante-001.png"));
}

// One file given three times makes three numbered folders. Each output is reported as identical to
// the one just before it, not to the first, giving the pairs 001/002 and 002/003. The first copy
// stays on disk.
TEST_F(JobRun, TheSameSourceTwiceGivesAChainOfDuplicates)
{
    const fs::path source = photo("same.jpg", 20, 20);
    auto a = job({source, source, source}, Settings({.count = 1}));
    const Json end = finish(*a);
    ASSERT_EQ(end["status"], "completed");
    EXPECT_EQ(end["duplicates"],
              Json::array({Json{{"first", "001-same/variante-001.jpg"}, {"identical", "002-same/variante-001.jpg"}},
                           Json{{"first", "002-same/variante-001.jpg"}, {"identical", "003-same/variante-001.jpg"}}}));
    EXPECT_TRUE(fs::exists(folder_of(*a) / "001-same/variante-001.jpg"));
}

// A JPEG name over plain text and a .txt file both fail. The job still ends completed_with_errors,
// with one error per source though count is 2, failed equal to total, and no file but the
// manifest.
TEST_F(JobRun, EverySourceFailing)
{
    const fs::path broken = scratch.write("broken.jpg", "not a picture");
    const fs::path text = scratch.write("notes.txt", "words");
    auto a = job({broken, text}, Settings({.count = 2}));
    const Json end = finish(*a);
    EXPECT_EQ(end["status"], "completed_with_errors");
    EXPECT_EQ(end["completed"], 0);
    EXPECT_EQ(end["failed"], end["total"]);
    EXPECT_EQ(end["errors"].size(), 2u);
    EXPECT_EQ(tree(folder_of(*a)), std::vector<std::string>{"manifest.json"});
}

TEST_F(JobRun, ADeletedSourceFailsAloneWithTheSystemText)
{
    const fs::path kept = photo("kept.jpg", 16, 16);
    const fs::path gone = photo("gone.jpg", 16, 16);
    // The source is removed after the job is created but before finish runs it, so inspection
    // meets a missing file.
    auto a = job({gone, kept}, Settings({.count = 1}));
    fs::remove(gone);
    const Json end = finish(*a);
    EXPECT_EQ(end["status"], "completed_with_errors");
    EXPECT_EQ(end["completed"], 1);
    ASSERT_EQ(end["errors"].size(), 1u);
    EXPECT_EQ(end["errors"][0]["source"], "gone.jpg");
    const std::string error = end["errors"][0]["error"];
    // The error keeps the system's own message text. The surviving source still gets number 002
    // from its place in the list.
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(end["results"][0]["file"], "002-kept/variante-001.jpg");
}

TEST_F(JobRun, CancelDuringAVideoEncode)
{
    const fs::path still = photo("still.jpg", 24, 24);
    const fs::path clip = make_clip(scratch / "long.mp4", {.seconds = 3, .size = "640x480", .rate = 30});
    std::weak_ptr<Batch> self;
    // Cancels the job the first time a snapshot reports phase "Encodage". self is filled only
    // after job() returns, so a snapshot arriving earlier finds nothing to lock and is ignored.
    auto a = job({still, clip}, Settings({.count = 2}), false, [&](const Json& snapshot) {
        if (snapshot["phase"] == "Encodage")
            if (auto job = self.lock())
                job->cancel();
    });
    self = a;
    const Json end = finish(*a);

    // The still's two variants are kept and counted, the clip's folder is left empty, and no error
    // is recorded. The written manifest says cancelled and carries the elapsed time.
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(end["completed"], 2);
    EXPECT_EQ(end["errors"], Json::array());
    EXPECT_EQ(tree(folder_of(*a)),
              (std::vector<std::string>{"001-still", "001-still/variante-001.jpg", "001-still/variante-002.jpg",
                                        "002-long", "manifest.json"}));
    const Json written = orvane::parse_json(read_file(folder_of(*a) / "manifest.json"));
    EXPECT_EQ(written["status"], "cancelled");
    EXPECT_TRUE(written.contains("elapsed_seconds"));
}

TEST_F(JobRun, CancelBeforeTheWorkerStarts)
{
    auto a = job({photo("p.jpg", 8, 8)}, Settings());
    // Cancelled before finish runs it, the job creates neither the destination nor its own folder,
    // yet it still reports a float elapsed_seconds.
    a->cancel();
    const Json end = finish(*a);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_TRUE(end["elapsed_seconds"].is_number_float());
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(a->directory());
}

}  // namespace
