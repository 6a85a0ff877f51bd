/*
 * Pins the exact filter chains and ffmpeg argument lists built from a source record and a recipe.
 * video_info gives a fixed source record and neutral_recipe gives a recipe with every change off.
 * Each test sets a few recipe fields, reads the recipe, and compares the built string or list with
 * the expected text, so any change in order, number formatting or filter choice shows up.
 * output_duration links speed and the preview cut to the -t value, and the engine's rubberband
 * capability decides how a pitch change is done.
 */
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/job/video.hpp"
#include "support/shared_engine.hpp"
#include "support/recipe_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using orvane::Json;
using orvane::read_recipe;

namespace {

// A recipe with every change off: integers where the changes are neutral.
Json neutral_recipe(int width, int height)
{
    return orvane::test::neutral_recipe(width, height, 123456789012345);
}

// The audio offset is forced to 0 when the source has no audio, whatever the offset argument says.
Json video_info(int width, int height, double duration = 10.0, bool audio = true, Json offset = 0.0)
{
    return Json{{"name", "clip.mp4"},
                {"sha256", std::string(64, 'a')},
                {"kind", "video"},
                {"width", width},
                {"height", height},
                {"audio", audio},
                {"audio_offset", audio ? offset : Json(0)},
                {"duration", duration},
                {"fps", 30.0},
                {"rotation", 0},
                {"alpha", false}};
}

TEST(VideoFilter, ChainOfAZoomedOriginalLayout)
{
    // The source is 1920x1080 at 30 fps, kept at its size and layout.
    Json recipe = neutral_recipe(1920, 1080);
    recipe["zoom"] = 1.012345;
    recipe["x"] = 0.512345;
    recipe["y"] = 0.43821;
    recipe["brightness"] = 0.012345;
    recipe["contrast"] = 0.98765;
    recipe["saturation"] = 1.0123;
    // The window is 1920 / 1.012345 ≈ 1896.6, giving 1896, and 1080 / 1.012345 ≈ 1066.8, giving
    // 1066. x and y become fractions of the spare width and height, then the window is scaled back
    // to 1920:1080.
    EXPECT_EQ(orvane::video_filter(video_info(1920, 1080), read_recipe(recipe)),
              "scale=1920:1080,setsar=1,crop=1896:1066:(iw-ow)*0.512345:(ih-oh)*0.43821,scale=1920:1080,"
              "eq=brightness=0.012345:contrast=0.98765:saturation=1.0123,setpts=(PTS-STARTPTS)/1,setsar=1,"
              "format=yuv420p");
}

TEST(VideoFilter, NeutralRecipeWritesIntegersBare)
{
    // With zoom off there is no crop step, and the integer neutral values are written as 0, 1 and
    // 1 with no decimal point.
    EXPECT_EQ(orvane::video_filter(video_info(640, 360), read_recipe(neutral_recipe(640, 360))),
              "scale=640:360,setsar=1,scale=640:360,eq=brightness=0:contrast=1:saturation=1,"
              "setpts=(PTS-STARTPTS)/1,setsar=1,format=yuv420p");
}

TEST(VideoFilter, LayoutsPadAndCrop)
{
    Json recipe = neutral_recipe(1080, 1080);
    recipe["layout"] = "square";
    // With the neutral fit, the frame is scaled down to fit inside 1080x1080 with even sides, then
    // padded black around the centre.
    EXPECT_EQ(orvane::video_filter(video_info(1920, 1080), read_recipe(recipe)),
              "scale=1920:1080,setsar=1,"
              "scale=1080:1080:force_original_aspect_ratio=decrease:force_divisible_by=2,"
              "pad=1080:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
              "eq=brightness=0:contrast=1:saturation=1,setpts=(PTS-STARTPTS)/1,setsar=1,format=yuv420p");
    recipe["layout"] = "vertical";
    recipe["fit"] = "crop";
    recipe["dimensions"] = {1080, 1920};
    // The crop fit scales the frame up to cover 1080x1920, then crops the centre.
    EXPECT_EQ(orvane::video_filter(video_info(1920, 1080), read_recipe(recipe)),
              "scale=1920:1080,setsar=1,"
              "scale=1080:1920:force_original_aspect_ratio=increase:force_divisible_by=2,"
              "crop=1080:1920:(iw-ow)/2:(ih-oh)/2,"
              "eq=brightness=0:contrast=1:saturation=1,setpts=(PTS-STARTPTS)/1,setsar=1,format=yuv420p");
}

TEST(VideoFilter, GrainMirrorSpeedAndNegativeZero)
{
    Json recipe = neutral_recipe(64, 48);
    // The sign and the decimal point of -0.0 are both kept in the output.
    recipe["brightness"] = -0.0;
    recipe["contrast"] = 1.00002;
    // A float 1.0 is written as 1.0, unlike the integer 1 of the neutral recipe.
    recipe["saturation"] = 1.0;
    recipe["grain"] = 0.75;
    recipe["seed"] = 4503599627370495;  // 2^52 - 1
    recipe["mirror"] = true;
    recipe["speed"] = 0.985;
    // The seed is reduced modulo 2147483647, so 4503599627370495 becomes 2097151. The noise step
    // comes before hflip, and the speed divides the timestamps in setpts.
    EXPECT_EQ(orvane::video_filter(video_info(64, 48), read_recipe(recipe)),
              "scale=64:48,setsar=1,scale=64:48,eq=brightness=-0.0:contrast=1.00002:saturation=1.0,"
              "noise=alls=0.75:allf=t:all_seed="
                  + std::to_string(4503599627370495 % 2147483647)
                  + ",hflip,setpts=(PTS-STARTPTS)/0.985,setsar=1,format=yuv420p");
}

TEST(VideoFilter, SmallValuesInExponentForm)
{
    Json recipe = neutral_recipe(64, 48);
    recipe["brightness"] = 1e-05;
    recipe["contrast"] = -1.2e-05;
    // Values this small are written in exponent form, 1e-05 rather than 0.00001.
    EXPECT_NE(
        orvane::video_filter(video_info(64, 48), read_recipe(recipe)).find("eq=brightness=1e-05:contrast=-1.2e-05:"),
        std::string::npos);
}

TEST(VideoFilter, ZoomWindowIsEvenAndAtLeastTwo)
{
    struct Case {
        int width, height;
        double zoom;
        std::string crop;
    };
    const std::vector<Case> cases{
        {101, 101, 1.01, "crop=100:100:"},       // 100 exactly
        {1919, 1081, 1.005, "crop=1908:1074:"},  // 1909.45 → 1909 → 1908; 1075.6 → 1075 → 1074
        {3, 2, 1.035, "crop=2:2:"},              // 2.9 → 2; 1.93 → 1 → 0 → 2
    };
    // Each side is divided by the zoom, floored, lowered to an even number and raised to 2 when
    // below that.
    for (const auto& c : cases) {
        Json recipe = neutral_recipe(c.width, c.height);
        recipe["zoom"] = c.zoom;
        recipe["x"] = 0.35;
        recipe["y"] = 0.65;
        std::string chain = orvane::video_filter(video_info(c.width, c.height), read_recipe(recipe));
        // The commas and offsets around the match ensure it is the crop step that was found.
        EXPECT_NE(chain.find("," + c.crop + "(iw-ow)*0.35:(ih-oh)*0.65,"), std::string::npos) << chain;
    }
}

TEST(AudioFilter, Chains)
{
    // Every audio chain ends with this resampling, which keeps the audio in sync from time zero.
    const std::string tail = ",aresample=async=1:first_pts=0";
    Json recipe = neutral_recipe(64, 48);
    // With no changes, the tempo step is atempo=1 even when rubberband is available.
    EXPECT_EQ(orvane::audio_filter(video_info(64, 48), read_recipe(recipe), true),
              "asetpts=PTS-STARTPTS,atempo=1,asetpts=PTS+(0.0)/TB" + tail);

    recipe["speed"] = 0.985;
    // A speed change alone uses atempo without rubberband.
    EXPECT_EQ(orvane::audio_filter(video_info(64, 48), read_recipe(recipe), false),
              "asetpts=PTS-STARTPTS,atempo=0.985,asetpts=PTS+(0.0)/TB" + tail);

    recipe["pitch"] = 1.012;
    // With rubberband, tempo and pitch are done in a single filter.
    EXPECT_EQ(orvane::audio_filter(video_info(64, 48), read_recipe(recipe), true),
              "asetpts=PTS-STARTPTS,rubberband=tempo=0.985:pitch=1.012,asetpts=PTS+(0.0)/TB" + tail);
    // Without rubberband, the chain resamples to 48000, moves the pitch through asetrate,
    // resamples back, then sets atempo to speed / pitch (0.985 / 1.012 ≈ 0.9733) so the net tempo
    // is the speed.
    EXPECT_EQ(orvane::audio_filter(video_info(64, 48), read_recipe(recipe), false),
              "asetpts=PTS-STARTPTS,aresample=48000,asetrate=48000*1.012,aresample=48000,atempo="
                  + orvane::format_double(0.985 / 1.012) + ",asetpts=PTS+(0.0)/TB" + tail);

    // Tempo alone changes with the pitch off; the quotient is a double even
    // for two whole numbers.
    recipe["speed"] = 1;
    recipe["pitch"] = 0.98;
    // With speed 1, atempo is 1 / 0.98 ≈ 1.0204, making up for the tempo that asetrate changed.
    EXPECT_EQ(orvane::audio_filter(video_info(64, 48), read_recipe(recipe), false),
              "asetpts=PTS-STARTPTS,aresample=48000,asetrate=48000*0.98,aresample=48000,atempo="
                  + orvane::format_double(1 / 0.98) + ",asetpts=PTS+(0.0)/TB" + tail);

    // A drawn pitch that happens to be 1.0 counts as no change.
    recipe["pitch"] = 1.0;
    // The chain is the same as the neutral one.
    EXPECT_EQ(orvane::audio_filter(video_info(64, 48), read_recipe(recipe), true),
              "asetpts=PTS-STARTPTS,atempo=1,asetpts=PTS+(0.0)/TB" + tail);
}

TEST(AudioFilter, OffsetDividedBySpeed)
{
    Json recipe = neutral_recipe(64, 48);
    recipe["speed"] = 0.985;
    // The shift is the offset over the speed: 0.021333 / 0.985 ≈ 0.021658.
    std::string chain = orvane::audio_filter(video_info(64, 48, 10.0, true, 0.021333), read_recipe(recipe), true);
    EXPECT_NE(chain.find(",asetpts=PTS+(" + orvane::format_double(0.021333 / 0.985) + ")/TB,"), std::string::npos);
    recipe["speed"] = 1;
    chain = orvane::audio_filter(video_info(64, 48, 10.0, true, -0.5), read_recipe(recipe), true);
    // At speed 1 a negative offset is written unchanged.
    EXPECT_NE(chain.find(",asetpts=PTS+(-0.5)/TB,"), std::string::npos);
}

TEST(OutputDuration, SpeedAndPreviewCut)
{
    Json recipe = neutral_recipe(64, 48);
    // In preview the cut is at 5 s of source, so a 3 s source keeps all 3 s.
    EXPECT_EQ(orvane::output_duration(video_info(64, 48, 3.0), read_recipe(recipe), true), 3.0);
    // A 12 s source is cut to 5 s in preview.
    EXPECT_EQ(orvane::output_duration(video_info(64, 48, 12.0), read_recipe(recipe), true), 5.0);
    EXPECT_EQ(orvane::output_duration(video_info(64, 48, 12.0), read_recipe(recipe), false), 12.0);
    recipe["speed"] = 0.985;
    // The speed divides the duration after the cut: 3 / 0.985 and 5 / 0.985.
    EXPECT_EQ(orvane::output_duration(video_info(64, 48, 3.0), read_recipe(recipe), true), 3.0 / 0.985);
    EXPECT_EQ(orvane::output_duration(video_info(64, 48, 12.0), read_recipe(recipe), true), 5.0 / 0.985);
}

class EncodeArguments : public ::testing::Test {
protected:
    // A separate Engine object, so changing its capabilities in one test touches only this
    // fixture.
    orvane::Engine engine = orvane::test::shared_engine();
};

TEST_F(EncodeArguments, WithAudioInOrder)
{
    Json recipe = neutral_recipe(64, 48);
    auto args = orvane::encode_arguments(engine, "/media/in put.mov", video_info(64, 48, 12.0), "/tmp/r/render.mp4",
                                         read_recipe(recipe), true);
    // clang-format off
    std::vector<std::string> expected{engine.ffmpeg,
                                      "-hide_banner", "-v", "error", "-xerror", "-nostdin", "-n",
                                      "-threads", "2", "-filter_threads", "2",
                                      "-f", "mov", "-protocol_whitelist", "file,pipe",
                                      "-i", "/media/in put.mov",
                                      "-map", "0:V:0",
                                      "-map_metadata", "-1", "-map_metadata:s", "-1", "-map_chapters", "-1",
                                      "-vf", orvane::video_filter(video_info(64, 48, 12.0), read_recipe(recipe)),
                                      "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-threads", "2",
                                      "-fps_mode", "vfr", "-metadata:s:v:0", "rotate=0",
                                      "-t", "5.0",
                                      "-map", "0:a:0", "-c:a", "aac", "-b:a", "192k",
                                      "-af", "asetpts=PTS-STARTPTS,atempo=1,asetpts=PTS+(0.0)/TB,aresample=async=1:first_pts=0",
                                      "-movflags", "+faststart", "-progress", "pipe:1", "/tmp/r/render.mp4"};
    // clang-format on
    EXPECT_EQ(args, expected);
}

TEST_F(EncodeArguments, WithoutAudio)
{
    Json recipe = neutral_recipe(64, 48);
    recipe["speed"] = 0.985;
    auto args = orvane::encode_arguments(engine, "/m/a.mp4", video_info(64, 48, 3.0, false), "/o/render.mp4",
                                         read_recipe(recipe), false);
    // The last eight arguments of a source without audio: the full duration over the speed, -an,
    // the fast-start flag, progress reporting and the output path.
    std::vector<std::string> tail(args.end() - 8, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-t", orvane::format_double(3.0 / 0.985), "-an", "-movflags",
                                              "+faststart", "-progress", "pipe:1", "/o/render.mp4"}));
    // Only the video stream is mapped, and there is no audio filter.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-map"), 1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-af"), 0);
}

TEST_F(EncodeArguments, AudioChainFollowsTheRubberbandCapability)
{
    Json recipe = neutral_recipe(64, 48);
    recipe["pitch"] = 0.99;
    const orvane::Recipe record = read_recipe(recipe);
    for (bool rubberband : {true, false}) {
        // The copied engine's capability picks which audio chain encode_arguments builds.
        engine.capabilities["rubberband"] = rubberband;
        auto args = orvane::encode_arguments(engine, "/m/a.mp4", video_info(64, 48), "/o/render.mp4", record, false);
        auto af = std::find(args.begin(), args.end(), "-af");
        ASSERT_NE(af, args.end());
        // The -af value must be exactly the chain audio_filter gives for that capability.
        EXPECT_EQ(af[1], orvane::audio_filter(video_info(64, 48), record, rubberband));
        EXPECT_EQ(af[1].find("rubberband") != std::string::npos, rubberband);
    }
}

}  // namespace
