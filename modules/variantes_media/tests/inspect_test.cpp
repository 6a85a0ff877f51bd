/*
 * Tests the media inspection layer at three levels: video_source_info turning an ffprobe-style
 * JSON description into a record or a MediaError naming the refusal, sha256 over files, pipes and
 * stop events, and inspect or probe run on real files written into a scratch folder. The helpers
 * picture_stream, sound_stream and media build a passing description that each test alters one key
 * at a time. The refusal helpers turn a thrown message into a string, so an expected refusal text
 * can be compared directly. The Inspect and Probe fixtures each own a ScratchFolder and a Batch
 * created over it; the job is passed to inspect so cancelling it stops the work. A source opened
 * once is expected to be what is hashed, probed and decoded, even after its path is replaced.
 */
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/prepared_source.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "support/image_fixtures.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

using orvane::Batch;
using orvane::Json;
using orvane::test::make_clip;
namespace fs = std::filesystem;

namespace {

// Refusal texts compared verbatim against MediaError::what(); each one marks which check rejected
// the source, so the tables below can tell the checks apart.
const std::string kUnsupported = "Format non pris en charge. Utiliser JPG, PNG, WEBP, MP4 ou MOV ; HEIC non vérifié.";
const std::string kNoPicture = "Aucune piste vidéo décodable.";
const std::string kHdr = "HDR / vidéo haute profondeur refusée : convertir explicitement en SDR avant import.";
const std::string kOblique = "Rotation vidéo non orthogonale non prise en charge.";
const std::string kLimits = "Limite locale : vidéo ≤ 1 h, ≤ 60 i/s et ≤ 8,4 Mpx. Réduire la source.";
const std::string kBadImage = "Image invalide ou trop grande.";
const std::string kLargeImage = "Image trop grande (> 40 Mpx) ou animée ; utiliser une image fixe plus petite.";
const std::string kDeepImage = "Image haute profondeur non prise en charge : convertir explicitement en RGB 8 bits.";

// --- the media description alone ---------------------------------------------------

Json picture_stream()
{
    // Baseline picture stream that passes every check: 8-bit yuv420p, square pixels, 1280×720 at
    // 30 fps for 10 s, and not cover art.
    return Json{{"index", 0},
                {"codec_type", "video"},
                {"pix_fmt", "yuv420p"},
                {"width", 1280},
                {"height", 720},
                {"sample_aspect_ratio", "1:1"},
                {"avg_frame_rate", "30/1"},
                {"start_time", "0.000000"},
                {"duration", "10.000000"},
                {"disposition", {{"default", 1}, {"attached_pic", 0}}}};
}

// The audio starts 0.021333 s in, so its offset from the picture's zero start is not zero.
Json sound_stream()
{
    return Json{{"index", 1}, {"codec_type", "audio"}, {"start_time", "0.021333"}, {"duration", "10.000000"}};
}

// The format duration here is the container value that DurationFallsBackToTheContainer relies on
// when the stream has none.
Json media(Json streams, Json format = {{"duration", "10.000000"}})
{
    return Json{{"streams", std::move(streams)}, {"format", std::move(format)}};
}

// Returns the MediaError text or "accepted", so a table row can expect either with one EXPECT_EQ;
// any other exception type still propagates and fails the test.
std::string refusal(const Json& description)
{
    try {
        orvane::video_source_info(description);
    } catch (const orvane::MediaError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(VideoSourceInfo, RecordKeysInOrderWithAudio)
{
    // The expected string fixes key order as well as values; duration 10.0 and fps 30.0 come from
    // the strings "10.000000" and "30/1".
    Json info = orvane::video_source_info(media({picture_stream(), sound_stream()}));
    EXPECT_EQ(info.dump(), R"({"kind":"video","width":1280,"height":720,"audio":true,"audio_offset":0.021333,)"
                           R"("duration":10.0,"fps":30.0,"rotation":0,"alpha":false})");
}

TEST(VideoSourceInfo, WithoutAudioTheOffsetIsTheIntegerZero)
{
    // Without audio the offset is the integer 0, not 0.0, which is why its type is checked as well
    // as its value.
    Json info = orvane::video_source_info(media({picture_stream()}));
    EXPECT_EQ(info["audio"], false);
    EXPECT_TRUE(info["audio_offset"].is_number_integer());
    EXPECT_EQ(info["audio_offset"], 0);
}

TEST(VideoSourceInfo, AudioOffsetIsMeasuredFromThePictureStart)
{
    // Sound is listed first and has no start_time; the offset comes out as 0 − 0.5 = −0.5, so a
    // missing audio start counts as zero and stream order does not matter.
    Json picture = picture_stream();
    picture["start_time"] = "0.500000";
    Json sound = sound_stream();
    sound.erase("start_time");
    Json info = orvane::video_source_info(media({sound, picture}));
    EXPECT_TRUE(info["audio_offset"].is_number_float());
    EXPECT_EQ(info["audio_offset"], -0.5);
}

// One row of the refusal table: a label for failure output, an edit applied to a fresh baseline
// picture stream, and the expected text.
struct Refusal {
    const char* name;
    std::function<void(Json& stream)> change;
    std::string text;  // empty: accepted
};

TEST(VideoSourceInfo, RefusalsAndLimits)
{
    // Boundaries come in pairs. 3600 s passes but 3600.1 s fails. 60000/1001 (about 59.94) and
    // 60/1 pass but 120/1 fails. The upper-case pix_fmt row shows that the depth check matches
    // lower-case names only.
    const std::vector<Refusal> cases{
        {"hlg transfer", [](Json& s) { s["color_transfer"] = "arib-std-b67"; }, kHdr},
        {"pq transfer", [](Json& s) { s["color_transfer"] = "smpte2084"; }, kHdr},
        {"bt2020 primaries", [](Json& s) { s["color_primaries"] = "bt2020"; }, kHdr},
        {"bt709 primaries", [](Json& s) { s["color_primaries"] = "bt709"; }, ""},
        {"10-bit without colour tags", [](Json& s) { s["pix_fmt"] = "yuv420p10le"; }, kHdr},
        {"12-bit 4:4:4", [](Json& s) { s["pix_fmt"] = "yuv444p12be"; }, kHdr},
        {"p010", [](Json& s) { s["pix_fmt"] = "p010le"; }, kHdr},
        {"16-bit grey", [](Json& s) { s["pix_fmt"] = "gray16le"; }, kHdr},
        {"float planar rgb", [](Json& s) { s["pix_fmt"] = "gbrpf32le"; }, kHdr},
        {"pattern is case-sensitive", [](Json& s) { s["pix_fmt"] = "YUV420P10LE"; }, ""},
        {"8-bit rgb", [](Json& s) { s["pix_fmt"] = "rgb24"; }, ""},
        {"no pix_fmt", [](Json& s) { s.erase("pix_fmt"); }, ""},
        {"oblique rotation",
         [](Json& s) {
             // 45° is not a multiple of a quarter turn, so the stream is refused.
             s["side_data_list"] = {{{"rotation", 45}}};
         },
         kOblique},
        {"quarter turn",
         [](Json& s) {
             // The rotation is still found when it sits in a later side-data entry, after one that
             // has no rotation key.
             s["side_data_list"] = {{{"side_data_type", "x"}}, {{"rotation", -90}}};
         },
         ""},
        {"half turn",
         [](Json& s) {
             s["side_data_list"] = {{{"rotation", 180}}};
         },
         ""},
        {"hour exactly", [](Json& s) { s["duration"] = "3600.000000"; }, ""},
        {"past the hour", [](Json& s) { s["duration"] = "3600.100000"; }, kLimits},
        {"zero duration", [](Json& s) { s["duration"] = "0.000000"; }, kLimits},
        {"unknown rate", [](Json& s) { s["avg_frame_rate"] = "0/0"; }, kLimits},
        {"absent rate", [](Json& s) { s.erase("avg_frame_rate"); }, kLimits},
        {"ntsc 60", [](Json& s) { s["avg_frame_rate"] = "60000/1001"; }, ""},
        {"60 exactly", [](Json& s) { s["avg_frame_rate"] = "60/1"; }, ""},
        {"over 60", [](Json& s) { s["avg_frame_rate"] = "120/1"; }, kLimits},
        {"8.4 Mpx exactly",
         [](Json& s) {
             // 3500 × 2400 = 8,400,000 pixels, exactly the 8.4 Mpx limit, so this passes.
             s["width"] = 3500;
             s["height"] = 2400;
         },
         ""},
        {"over 8.4 Mpx",
         [](Json& s) {
             // 3840 × 2200 = 8,448,000 pixels, just over the limit.
             s["width"] = 3840;
             s["height"] = 2200;
         },
         kLimits},
        {"aspect ratio widens past the limit",
         [](Json& s) {
             // 3000 × 2400 = 7.2 Mpx as stored, but the 4:3 ratio widens 3000 to 4000, giving 9.6
             // Mpx, which is over the limit.
             s["width"] = 3000;
             s["height"] = 2400;
             s["sample_aspect_ratio"] = "4:3";
         },
         kLimits},
        {"cover art only", [](Json& s) { s["disposition"]["attached_pic"] = 1; }, kNoPicture},
    };
    // Each row starts from a fresh baseline so that edits never accumulate, and a sound stream is
    // always present.
    for (const auto& c : cases) {
        Json stream = picture_stream();
        c.change(stream);
        EXPECT_EQ(refusal(media({stream, sound_stream()})), c.text.empty() ? "accepted" : c.text) << c.name;
    }
}

TEST(VideoSourceInfo, FirstRefusalWins)
{
    // The stream fails depth, rotation and duration at once. The depth refusal is reported first,
    // then rotation once depth is fixed, and duration never is: the checks run in a fixed order
    // and stop at the first failure.
    Json stream = picture_stream();
    stream["pix_fmt"] = "yuv420p10le";
    stream["side_data_list"] = {{{"rotation", 30}}};
    stream["duration"] = "9000";
    EXPECT_EQ(refusal(media({stream})), kHdr);
    stream["pix_fmt"] = "yuv420p";
    EXPECT_EQ(refusal(media({stream})), kOblique);
}

TEST(VideoSourceInfo, NoPictureStream)
{
    // A sound-only list, an empty stream list and a description with no streams key all end in the
    // same refusal.
    EXPECT_EQ(refusal(media({sound_stream()})), kNoPicture);
    EXPECT_EQ(refusal(media(Json::array())), kNoPicture);
    EXPECT_EQ(refusal(Json::object()), kNoPicture);
}

TEST(VideoSourceInfo, CoverArtIsSkipped)
{
    // This cover-art stream comes first and uses a 16-bit format that would be refused. Acceptance
    // proves attached_pic streams are skipped before any check, and the next video stream is the
    // one measured.
    Json cover = picture_stream();
    cover["width"] = 600;
    cover["height"] = 600;
    cover["pix_fmt"] = "yuv444p16le";  // would be refused if it were read
    cover["disposition"]["attached_pic"] = 1;
    Json info = orvane::video_source_info(media({cover, picture_stream(), sound_stream()}));
    EXPECT_EQ(info["width"], 1280);
    EXPECT_EQ(info["height"], 720);
    EXPECT_EQ(info["audio"], true);
}

TEST(VideoSourceInfo, RotationSampleAspectRatioAndTheExchange)
{
    // A stored 1080×1920 picture with a −90 rotation is reported as 1920×1080, with the rotation
    // as a float.
    Json stream = picture_stream();
    stream["width"] = 1080;
    stream["height"] = 1920;
    stream["side_data_list"] = {{{"side_data_type", "Display Matrix"}, {"rotation", -90}}};
    Json info = orvane::video_source_info(media({stream}));
    EXPECT_EQ(info["width"], 1920);
    EXPECT_EQ(info["height"], 1080);
    EXPECT_TRUE(info["rotation"].is_number_float());
    EXPECT_EQ(info["rotation"], -90.0);

    stream = picture_stream();
    // 1440 × 4/3 = 1920, so the display width becomes 1920 while the height stays 1080.
    stream["width"] = 1440;
    stream["height"] = 1080;
    stream["sample_aspect_ratio"] = "4:3";
    info = orvane::video_source_info(media({stream}));
    EXPECT_EQ(info["width"], 1920);
    EXPECT_EQ(info["height"], 1080);

    // The aspect ratio applies to the stored width, before the exchange.
    stream["side_data_list"] = {{{"rotation", 270}}};
    // Widening first gives 1920×1080; the 270° exchange then yields 1080×1920.
    info = orvane::video_source_info(media({stream}));
    EXPECT_EQ(info["width"], 1080);
    EXPECT_EQ(info["height"], 1920);
}

TEST(VideoSourceInfo, AspectRatioRoundsHalfToEvenAndIgnoresNonsense)
{
    // Width 10 is scaled by the ratio and rounded half to even. A zero numerator gives 0. A zero
    // denominator, non-numeric text, an empty string or a decimal part leave the width at 10.
    const std::vector<std::pair<std::string, int>> cases{
        {"3:2", 15},  // 10 × 1.5 = 15
        {"5:4", 12},  // 10 × 1.25 = 12.5, to even
        {"7:4", 18},  // 17.5, to even
        {"0:1", 0},  {"1:0", 10}, {"N/A", 10}, {"", 10}, {"1.5:1", 10},
    };
    for (const auto& [ratio, width] : cases) {
        Json stream = picture_stream();
        stream["width"] = 10;
        stream["sample_aspect_ratio"] = ratio;
        EXPECT_EQ(orvane::video_source_info(media({stream}))["width"], width) << ratio;
    }
}

TEST(VideoSourceInfo, DurationFallsBackToTheContainer)
{
    // An empty or absent stream duration falls back to the format duration. With neither, the
    // duration counts as failing the limits check.
    Json stream = picture_stream();
    stream["duration"] = "";
    EXPECT_EQ(orvane::video_source_info(media({stream}, {{"duration", "7.5"}}))["duration"], 7.5);
    stream.erase("duration");
    EXPECT_EQ(orvane::video_source_info(media({stream}, {{"duration", "8.25"}}))["duration"], 8.25);
    EXPECT_EQ(refusal(media({stream}, Json::object())), kLimits);
}

// --- hashing --------------------------------------------------------------------------

TEST(Sha256, KnownDigests)
{
    // The empty file and "abc" must give the standard SHA-256 digests, so an empty file is hashed
    // without error.
    orvane::test::ScratchFolder folder;
    EXPECT_EQ(orvane::sha256(folder.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(orvane::sha256(folder.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Exactly two blocks, then a third partial one: every byte is hashed once.
    std::string big(2 * 1048576 + 3, 'a');
    // Hashing the same content twice gives equal digests, and dropping one byte changes the
    // digest.
    auto whole = orvane::sha256(folder.write("big", big));
    auto again = orvane::sha256(folder.write("big2", big));
    EXPECT_EQ(whole, again);
    EXPECT_NE(whole, orvane::sha256(folder.write("big3", big.substr(1))));
}

TEST(Sha256, MissingFileIsTheSystemsError)
{
    // A missing file raises OsError carrying ENOENT and the system's message, not a MediaError.
    try {
        orvane::sha256("/nonexistent/orvane/file.jpg");
        FAIL();
    } catch (const orvane::OsError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
}

TEST(Sha256, StopSetBeforehandEndsAfterTheFirstBlock)
{
    orvane::test::ScratchFolder folder;
    // 8 MiB spans several blocks, so a stop set before the call must end it early with Cancelled;
    // an unset event lets the same file hash to a 64-character hex digest.
    auto path = folder.write("large.bin", std::string(8 * 1048576, 'x'));
    orvane::Event stop;
    stop.set();
    EXPECT_THROW(orvane::sha256(path, &stop), orvane::Cancelled);
    orvane::Event clear;
    EXPECT_EQ(orvane::sha256(path, &clear).size(), 64u);
}

TEST(Sha256, StopDuringHashingFromAnotherThread)
{
    orvane::test::ScratchFolder folder;
    // A pipe never ends, so only the stop can end the hash.
    auto fifo = folder / "endless";
    // mkfifo fails if the name already exists, hence the assertion.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    orvane::Event stop;
    std::thread writer([&] {
        // The hash closes the pipe when it stops: the writes then fail
        // instead of raising SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // Opening a FIFO for writing blocks until the hash opens the read end.
        int fd = open(fifo.c_str(), O_WRONLY);
        std::string block(1048576, 'y');
        // Three 1 MiB blocks go through before the stop is set, so the hash is already reading
        // when the stop arrives.
        for (int i = 0; i < 3; ++i)
            if (write(fd, block.data(), block.size()) < 0)
                break;
        stop.set();
        // One more block: the hash reads it, then sees the stop.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    });
    // Cancelled is expected even though the pipe never reaches end of file; join then waits for
    // the writer's loop to end on a failed write.
    EXPECT_THROW(orvane::sha256(fifo, &stop), orvane::Cancelled);
    writer.join();
}

// --- inspecting real files ----------------------------------------------------------

class Inspect : public ::testing::Test {
protected:
    // Runs inspect with the shared engine and this fixture's job, so cancelling job affects the
    // call.
    Json inspect(const fs::path& path) { return orvane::inspect(orvane::test::shared_engine(), path, *job); }

    std::string refusal(const fs::path& path)
    {
        try {
            inspect(path);
        } catch (const orvane::MediaError& e) {
            return e.what();
        }
        return "accepted";
    }

    // Pixel (x, y) gets red x·7 and green y·5, both cut to 8 bits, and blue 90. bands selects how
    // many channels are saved, and options are passed on to the saver.
    fs::path image(const std::string& name, int width, int height, int bands = 3, vips::VOption* options = nullptr)
    {
        auto picture = image_fixtures::painted(width, height, [](int x, int y) {
            return image_fixtures::Pixel{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 90, 255};
        });
        auto path = folder / name;
        image_fixtures::save(image_fixtures::to_vips(picture, bands), path, options);
        return path;
    }

    orvane::test::ScratchFolder folder;
    // A new Batch is created for each test; tests pass it to inspect or cancel it.
    std::shared_ptr<Batch> job =
        Batch::create(orvane::test::shared_engine(), {folder / "a"}, folder.path(), orvane::Settings());
};

TEST_F(Inspect, VideoWithAudio)
{
    // A two-second 64×48 clip at 25 fps, with audio.
    auto clip = make_clip(folder / "clip.mp4", {.seconds = 2, .size = "64x48", .rate = 25});
    Json info = inspect(clip);
    std::vector<std::string> keys;
    // The record puts name and sha256 ahead of the video_source_info fields, in exactly this
    // order.
    for (const auto& item : info.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "sha256", "kind", "width", "height", "audio", "audio_offset",
                                              "duration", "fps", "rotation", "alpha"}));
    EXPECT_EQ(info["name"], "clip.mp4");
    EXPECT_EQ(info["sha256"], orvane::sha256(clip));
    EXPECT_EQ(info["kind"], "video");
    EXPECT_EQ(info["width"], 64);
    EXPECT_EQ(info["height"], 48);
    EXPECT_EQ(info["audio"], true);
    EXPECT_TRUE(info["audio_offset"].is_number_float());
    EXPECT_NEAR(info["duration"].get<double>(), 2.0, 0.05);
    EXPECT_EQ(info["fps"], 25.0);
    EXPECT_EQ(info["rotation"], 0);
    EXPECT_EQ(info["alpha"], false);
}

TEST_F(Inspect, MovWithoutAudio)
{
    // The upper-case suffix is accepted, and without audio the offset is again the integer zero.
    auto clip = make_clip(folder / "clip.MOV", {.audio = false});
    Json info = inspect(clip);
    EXPECT_EQ(info["kind"], "video");
    EXPECT_EQ(info["audio"], false);
    EXPECT_TRUE(info["audio_offset"].is_number_integer());
    EXPECT_EQ(info["fps"], 10.0);
}

TEST_F(Inspect, RotatedBySideData)
{
    auto clip = make_clip(folder / "turned.mp4", {.size = "64x48", .audio = false});
    // Only the magnitude of the rotation is checked, but the two sides must be exchanged.
    orvane::test::set_track_rotation(clip, 90);
    Json info = inspect(clip);
    EXPECT_EQ(std::abs(info["rotation"].get<double>()), 90.0);
    EXPECT_EQ(info["width"], 48);
    EXPECT_EQ(info["height"], 64);

    // Re-tagging the same file with 30° makes it oblique, so it is refused.
    orvane::test::set_track_rotation(clip, 30);
    EXPECT_EQ(refusal(clip), kOblique);
}

TEST_F(Inspect, SampleAspectRatioWidens)
{
    // setsar=4/3 on 48×36 widens the width to 48 × 4/3 = 64, leaving the height at 36.
    auto clip = make_clip(folder / "anamorphic.mp4", {.size = "48x36", .audio = false, .extra = {"-vf", "setsar=4/3"}});
    Json info = inspect(clip);
    EXPECT_EQ(info["width"], 64);
    EXPECT_EQ(info["height"], 36);
}

TEST_F(Inspect, CoverArtIsNotThePicture)
{
    auto clip = make_clip(folder / "plain.mp4", {.size = "64x48"});
    auto cover = image("cover.png", 32, 32);
    auto tagged = folder / "tagged.mp4";
    // The PNG becomes the first video stream, marked attached_pic, ahead of the clip's picture and
    // audio. inspect must still report the clip's 64×48.
    orvane::test::run_ffmpeg({"-i", cover.string(), "-i", clip.string(), "-map", "0", "-map", "1", "-c", "copy",
                              "-disposition:v:0", "attached_pic", tagged.string()});
    Json info = inspect(tagged);
    EXPECT_EQ(info["width"], 64);
    EXPECT_EQ(info["height"], 48);
    EXPECT_EQ(info["audio"], true);
}

TEST_F(Inspect, TenBitVideoIsRefused)
{
    // A 10-bit pixel format is caught by the depth rule and gets the HDR text.
    auto clip = make_clip(folder / "deep.mp4", {.audio = false, .extra = {"-pix_fmt", "yuv420p10le"}});
    EXPECT_EQ(refusal(clip), kHdr);
}

TEST_F(Inspect, FrameRateOverTheLimit)
{
    auto clip = make_clip(folder / "fast.mp4", {.rate = 120, .audio = false});
    EXPECT_EQ(refusal(clip), kLimits);
}

TEST_F(Inspect, FileThatIsNotMedia)
{
    auto fake = folder.write("fake.mp4", "not a video at all");
    // Junk under a video suffix fails inside ffprobe and returns a message with that prefix. Junk
    // under an image suffix gets the image refusal instead.
    EXPECT_EQ(refusal(fake).rfind("FFmpeg/ffprobe : ", 0), 0u);
    auto picture = folder.write("fake.png", "not a picture at all");
    EXPECT_EQ(refusal(picture), kBadImage);
}

TEST_F(Inspect, SuffixesAndLinks)
{
    // A .txt or .heic suffix, and a directory named like a JPEG, are all refused with the format
    // text.
    EXPECT_EQ(refusal(folder.write("notes.txt", "hello")), kUnsupported);
    EXPECT_EQ(refusal(folder.write("photo.heic", "x")), kUnsupported);
    fs::create_directory(folder / "folder.jpg");
    EXPECT_EQ(refusal(folder / "folder.jpg"), kUnsupported);

    // A link is judged by its target's name.
    fs::rename(image("picture.jpg", 8, 6), folder / "picture");
    // link.jpg points to a file with no suffix, so it is refused even though the target holds a
    // JPEG. The reverse case is accepted and reports the target's name.
    fs::create_symlink(folder / "picture", folder / "link.jpg");
    EXPECT_EQ(refusal(folder / "link.jpg"), kUnsupported);

    auto real = image("real.png", 8, 6);
    fs::create_symlink(real, folder / "link-without-suffix");
    Json info = inspect(folder / "link-without-suffix");
    EXPECT_EQ(info["name"], "real.png");
}

TEST_F(Inspect, MissingSourceIsTheSystemsError)
{
    try {
        // A missing path raises OsError with ENOENT, not a MediaError.
        inspect(folder / "gone.jpg");
        FAIL();
    } catch (const orvane::OsError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
}

TEST_F(Inspect, ImageRecord)
{
    auto path = image("photo.png", 30, 20);
    Json info = inspect(path);
    // Image records carry no offset, fps or rotation, and their duration is the integer 0.
    EXPECT_EQ(info.dump(),
              R"({"name":"photo.png","sha256":")" + orvane::sha256(path)
                  + R"(","kind":"image","width":30,"height":20,"audio":false,"duration":0,"alpha":false})");
}

TEST_F(Inspect, PngUnderAJpegNameIsReadByContent)
{
    // PNG bytes under a .jpg name still yield their dimensions, so decoding follows the content,
    // not the suffix.
    auto path = image("really-a-png.png", 31, 17);
    fs::rename(path, folder / "named.jpg");
    Json info = inspect(folder / "named.jpg");
    EXPECT_EQ(info["width"], 31);
    EXPECT_EQ(info["height"], 17);
}

TEST_F(Inspect, ExifOrientationExchangesTheSides)
{
    auto picture = image_fixtures::to_vips(image_fixtures::painted(40, 30,
                                                                   [](int, int) {
                                                                       return image_fixtures::Pixel{200, 100, 50, 255};
                                                                   }),
                                           3);
    // copy() comes before set() so the orientation is attached to a separate image. EXIF
    // orientation 6 is a quarter turn, so 40×30 is read as 30×40.
    picture = picture.copy();
    picture.set("orientation", 6);
    auto path = folder / "sideways.jpg";
    image_fixtures::save(picture, path);
    Json info = inspect(path);
    EXPECT_EQ(info["width"], 30);
    EXPECT_EQ(info["height"], 40);
}

TEST_F(Inspect, AlphaAndPaletteTransparency)
{
    // Two- and four-band images count as having alpha; a one-band image does not.
    EXPECT_EQ(inspect(image("rgba.png", 8, 8, 4))["alpha"], true);
    EXPECT_EQ(inspect(image("grey-alpha.png", 8, 8, 2))["alpha"], true);
    EXPECT_EQ(inspect(image("grey.png", 8, 8, 1))["alpha"], false);
    // A palette PNG with no alpha channel, whose entries differ in their fourth value, is still
    // reported as having alpha.
    auto palette = folder.write("palette.png", image_fixtures::png_bytes(2, 1, 3, std::string("\x00\x01", 2),
                                                                         {{255, 0, 0, 0}, {0, 255, 0, 255}}));
    EXPECT_EQ(inspect(palette)["alpha"], true);
}

TEST_F(Inspect, HighDepthSingleChannel)
{
    auto grey = image_fixtures::to_vips(
        image_fixtures::painted(8, 8,
                                [](int x, int) {
                                    return image_fixtures::Pixel{static_cast<std::uint8_t>(x), 0, 0, 255};
                                }),
        1);
    auto deep = folder / "deep.png";
    // 16-bit grey tagged GREY16 is refused as a deep image, while the same kind of picture at 8
    // bits is accepted.
    auto sixteen_bits =
        grey.cast(VIPS_FORMAT_USHORT).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
    image_fixtures::save(sixteen_bits, deep);
    EXPECT_EQ(refusal(deep), kDeepImage);
    EXPECT_EQ(refusal(image("eight-bit-grey.png", 8, 8, 1)), "accepted");
}

TEST_F(Inspect, PixelLimits)
{
    // A 1-bit PNG keeps a 40 Mpx picture small on disk.
    auto blank = [&](const std::string& name, int width, int height) {
        auto picture = vips::VImage::black(width, height).cast(VIPS_FORMAT_UCHAR);
        auto path = folder / name;
        picture.pngsave(path.c_str(), vips::VImage::option()->set("bitdepth", 1));
        return path;
    };
    // 8000 × 5000 = 40,000,000 pixels is exactly the limit and is accepted. 8001 × 5000 gets the
    // large-image text. 16001 × 5000 = 80,005,000 gets the invalid-image text, a separate tier
    // above.
    EXPECT_EQ(refusal(blank("exact.png", 8000, 5000)), "accepted");
    EXPECT_EQ(refusal(blank("over.png", 8001, 5000)), kLargeImage);
    EXPECT_EQ(refusal(blank("bomb.png", 16001, 5000)), kBadImage);
}

TEST_F(Inspect, TruncatedImage)
{
    auto path = image("whole.jpg", 64, 64);
    auto bytes = image_fixtures::read_bytes(path);
    // Only the first half of a valid JPEG is kept, so decoding fails with the image refusal.
    auto cut = folder.write("cut.jpg", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(refusal(cut), kBadImage);
}

TEST_F(Inspect, CancelBeforeHashing)
{
    auto path = image("photo.png", 8, 8);
    // With the job already cancelled, inspect throws Cancelled instead of returning a record.
    job->cancel();
    EXPECT_THROW(inspect(path), orvane::Cancelled);
}

// --- a source opened once ------------------------------------------------------------

TEST_F(Inspect, FifosAreRefusedWithoutWaitingForAWriter)
{
    // These FIFOs have no writer, so a blocking open would hang; the refusal must come without
    // waiting. link.jpg reaches a FIFO through a symlink.
    for (const char* name : {"fifo.png", "fifo.mp4", "target.jpg"})
        ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0);
    fs::create_symlink(folder / "target.jpg", folder / "link.jpg");
    for (const char* name : {"fifo.png", "fifo.mp4", "link.jpg"})
        EXPECT_EQ(refusal(folder / name), kUnsupported) << name;
}

TEST_F(Inspect, WhatIsHashedAndDecodedIsTheFileOpenedWhateverTakesItsPlace)
{
    // Each swap replaces what the path names after open_source. inspect on the opened source must
    // still equal the earlier record and decode the original 30×20 picture.
    struct Swap {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    const Swap swaps[] = {
        {"another picture", [&](const fs::path& path) { fs::rename(image("other.png", 64, 48, 4), path); }},
        {"a FIFO",
         [](const fs::path& path) {
             fs::remove(path);
             mkfifo(path.c_str(), 0600);
         }},
        {"nothing", [](const fs::path& path) { fs::remove(path); }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        // Removes the previous iteration's replacement so image() can write the picture afresh.
        fs::remove(folder / "photo.png");
        const fs::path path = image("photo.png", 30, 20);
        const Json alone = inspect(path);
        // The source is opened before the swap; every later step uses this handle, not the name.
        const orvane::SourceFile opened = orvane::open_source(path);
        swap.apply(path);
        // prepared receives the decoded image so its pixels can be checked below.
        orvane::PreparedSource prepared;
        EXPECT_EQ(orvane::inspect(orvane::test::shared_engine(), opened, *job, prepared), alone);
        const orvane::PreparedImage& decoded = prepared.image_of(opened);
        EXPECT_EQ(decoded.pixels.width(), 30);
        EXPECT_EQ(decoded.pixels.height(), 20);
        // At (3, 2): 3·7 = 21, 2·5 = 10, blue 90, opaque.
        EXPECT_EQ(image_fixtures::pixel_at(decoded.pixels, 3, 2), (image_fixtures::Pixel{21, 10, 90, 255}));
    }
}

}  // namespace

namespace {

// Fixture for probe, which runs the engine's ffprobe on a held descriptor. engine_with_probe puts
// a shell script in ffprobe's place to control its output.
class Probe : public ::testing::Test {
protected:
    // ffprobe given the file that `path` names, held open.
    static Json probe(const orvane::Engine& engine, const fs::path& path, Batch* with_job)
    {
        const orvane::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(file) << path;
        return orvane::probe(engine, orvane::HeldPath::file(file.get()), with_job);
    }

    std::string failure(const orvane::Engine& engine, const fs::path& path, Batch* with_job)
    {
        try {
            probe(engine, path, with_job);
        } catch (const orvane::MediaError& e) {
            return e.what();
        }
        return "described";
    }

    orvane::Engine engine_with_probe(const std::string& script)
    {
        // The engine is declared as a value, so setting ffprobe here leaves the shared engine
        // unchanged for other tests.
        orvane::Engine engine = orvane::test::shared_engine();
        engine.ffprobe = folder.script("fake-ffprobe", script + "\n").string();
        return engine;
    }

    orvane::test::ScratchFolder folder;
    std::shared_ptr<Batch> job =
        Batch::create(orvane::test::shared_engine(), {folder / "a"}, folder.path(), orvane::Settings());
};

TEST_F(Probe, DescribesWithAndWithoutAJob)
{
    auto clip = make_clip(folder / "clip.mp4", {.size = "32x24"});
    // Runs once with the job and once with none; both must report two streams and a format
    // duration.
    for (Batch* with_job : {job.get(), static_cast<Batch*>(nullptr)}) {
        Json media = probe(orvane::test::shared_engine(), clip, with_job);
        ASSERT_TRUE(media.contains("streams"));
        EXPECT_EQ(media["streams"].size(), 2u);
        EXPECT_TRUE(media["format"].contains("duration"));
    }
}

TEST_F(Probe, FailuresWithoutAJobAreOneText)
{
    // Without a job, a failed probe and a missing program give the same unreadable-media text.
    // With a job, the missing program surfaces as OsError.
    const std::string unreadable = "Le média est illisible ou n'est pas pris en charge.";
    auto junk = folder.write("junk.mp4", "junk");
    EXPECT_EQ(failure(orvane::test::shared_engine(), junk, nullptr), unreadable);
    orvane::Engine missing = orvane::test::shared_engine();
    missing.ffprobe = (folder / "no-such-program").string();
    EXPECT_EQ(failure(missing, junk, nullptr), unreadable);
    EXPECT_THROW(probe(missing, junk, job.get()), orvane::OsError);
}

TEST_F(Probe, OutputThatIsNotJson)
{
    const std::string not_json = "Impossible de lire les informations du média.";
    // The script prints text that is not JSON; the parse-failure text is the same with and without
    // a job.
    auto engine = engine_with_probe("echo 'streams: none'");
    const fs::path clip = folder.write("x.mp4", "");
    EXPECT_EQ(failure(engine, clip, nullptr), not_json);
    EXPECT_EQ(failure(engine, clip, job.get()), not_json);
}

// ffprobe is given the held file, never its path: it reads the file opened
// even when the name leads elsewhere by then, with or without a job.
TEST_F(Probe, ArgumentList)
{
    // The script writes its arguments one per line and copies the content its last argument points
    // to, then prints an empty JSON object.
    auto engine = engine_with_probe(
        "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; for last; do :; done; "
        "cat \"$last\" > \"$(dirname \"$0\")/seen\"; echo '{}'");
    fs::create_directory(folder / "some where");
    const fs::path clip = folder.write("some where/clip.mov", "the clip opened");
    const orvane::FileDescriptor file(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
    // The path now names other content; "seen" must still hold what was opened before the rename.
    fs::rename(folder.write("other.mov", "another clip"), clip);
    for (Batch* with_job : {job.get(), static_cast<Batch*>(nullptr)}) {
        orvane::probe(engine, orvane::HeldPath::file(file.get()), with_job);
        // The input is given as /proc/self/fd/N, with the mov demuxer forced and protocols limited
        // to file and pipe.
        EXPECT_EQ(image_fixtures::read_bytes(folder / "args"),
                  "-v\nerror\n-show_streams\n-show_format\n-of\njson\n-f\nmov\n-protocol_whitelist\nfile,pipe\n-i\n"
                  "/proc/self/fd/"
                      + std::to_string(file.get()) + "\n");
        EXPECT_EQ(image_fixtures::read_bytes(folder / "seen"), "the clip opened");
    }
}

}  // namespace
