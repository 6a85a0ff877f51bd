/*
 * Checks the recipe engine against fixed expectations. dimensions picks an output size for each
 * layout. recipe turns a source description, settings, index and attempt into seeded random edits.
 * signature reduces a recipe to the fields that change the output, and read_recipe parses a recipe
 * back. The image and video helpers build the source descriptions these functions read, with a
 * fixed hash so seeds repeat, and layout wraps a layout name in Settings. Several tests replay the
 * first draw of a recipe's own seed through SeededRandom to show which field took it, so they
 * depend on the order in which recipe draws its values.
 */
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/system/seeded_random.hpp"

#include <gtest/gtest.h>

#include <string>

using orvane::Json;
using orvane::Settings;

namespace {

const char* const image_sha = "e76d4fcd630b5c182929a11d7758afbdb8dc1244b52b61988dd05481f134e7b4";  // of "orvane"
const char* const video_sha = "0cab1c9617404faf2b24e221e189ca5945813e14d3f766345b09ca13bbe28ffc";  // of "video"

// Image description with no frame rate and a zero duration. sha defaults to the hash the golden
// cases use, and a test passes the other hash to show the seed follows the source bytes.
Json image(int width, int height, const char* sha = image_sha)
{
    return {{"name", "a.jpg"},  {"sha256", sha},  {"kind", "image"}, {"width", width},
            {"height", height}, {"audio", false}, {"duration", 0},   {"alpha", false}};
}

// Video description. audio can be switched off to show that pitch is drawn only when there is
// sound.
Json video(int width, int height, bool audio = true)
{
    return {{"name", "b.mp4"},  {"sha256", video_sha}, {"kind", "video"},   {"width", width},
            {"height", height}, {"audio", audio},      {"audio_offset", 0}, {"duration", 12.5},
            {"fps", 30.0},      {"rotation", 0},       {"alpha", false}};
}

Settings layout(const char* name)
{
    return Settings({.layout = name});
}

// One row of the dimensions table: a source, a layout name and the expected output width and
// height.
struct SizeCase {
    Json source;
    const char* layout;
    int width;
    int height;
};

TEST(Dimensions, Examples)
{
    // A 3840x2160 video is expected at 1920x1080, while a 6000x4000 image only comes down to 4096
    // wide, with height 4000 x 4096 / 6000 = 2730.67 rounded to 2731. Video sides stay even:
    // 999x777 becomes 998x776, and 2000x1001 gives 960 high from 960.96. An image keeps 999x777.
    // Tiny sources are raised: a 1x1 image gives 2x2, or 18x32 in the vertical layout.
    const SizeCase cases[] = {
        {video(3840, 2160), "original", 1920, 1080},
        {video(3840, 2160), "vertical", 1080, 1920},
        {video(2000, 1001), "original", 1920, 960},
        {image(6000, 4000), "original", 4096, 2731},
        {image(4000, 3000), "vertical", 2250, 4000},
        {image(1000, 800), "square", 1000, 1000},
        {video(1920, 1080), "square", 1920, 1920},
        {image(20, 10), "vertical", 18, 32},
        {image(3, 1), "original", 3, 2},
        {image(1, 1), "square", 2, 2},
        {image(1, 1), "original", 2, 2},
        {image(1, 1), "vertical", 18, 32},
        {image(4097, 3), "original", 4096, 3},
        {image(999, 777), "original", 999, 777},
        {video(999, 777), "original", 998, 776},
        {video(1, 5000), "original", 2, 1920},
    };
    // The source dump and the layout name go into each failure message, so a failing row can be
    // told apart from the others.
    for (const auto& c : cases) {
        auto size = orvane::dimensions(c.source, layout(c.layout));
        EXPECT_EQ(size.width, c.width) << c.source.dump() << " " << c.layout;
        EXPECT_EQ(size.height, c.height) << c.source.dump() << " " << c.layout;
    }
}

// Sweeps all three layouts over tiny, odd and very large sides for both kinds of source, and
// requires every side to be at least 2.
TEST(Dimensions, NeverBelowTwo)
{
    for (const char* name : {"original", "square", "vertical"})
        for (int w : {1, 2, 3, 17, 5000})
            for (int h : {1, 2, 3, 17, 5000})
                for (const Json& source : {image(w, h), video(w, h)}) {
                    auto size = orvane::dimensions(source, layout(name));
                    EXPECT_GE(size.width, 2);
                    EXPECT_GE(size.height, 2);
                }
}

// One golden case: the inputs for recipe and the exact text expected from dump_answer and from
// signature.
struct Golden {
    Json source;
    Settings settings;
    int index;
    int attempt;
    const char* recipe;
    const char* signature;
};

// Derived independently by tests/data/golden_recipes.py (Python's random,
// hashlib, round and json).
TEST(Recipe, GoldenRecipes)
{
    // In each expected pair, the recipe text keeps recipe's key order. The signature text is
    // sorted by key, leaves out version and seed, and adds noise_seed only in the two cases with
    // grain on. The last case turns crop off, so zoom is the integer 1 and x and y sit at 0.5. The
    // third case uses the largest signed 64-bit seed.
    const Golden cases[] = {
        {image(6000, 4000), Settings(), 0, 0,
         R"({"version": 1, "seed": 1790341548319368, "zoom": 1.008727, "x": 0.481332, "y": 0.373363, "brightness": -0.019049, "contrast": 0.997856, "saturation": 0.974054, "grain": 0, "mirror": false, "speed": 1, "pitch": 1, "layout": "original", "fit": "pad", "dimensions": [4096, 2731]})",
         R"({"brightness": -0.019049, "contrast": 0.997856, "dimensions": [4096, 2731], "fit": "pad", "grain": 0, "layout": "original", "mirror": false, "pitch": 1, "saturation": 0.974054, "speed": 1, "x": 0.481332, "y": 0.373363, "zoom": 1.008727})"},
        {image(6000, 4000),
         Settings({.preset = "balanced", .layout = "square", .grain = true, .mirror = true, .seed = 7}), 2, 0,
         R"({"version": 1, "seed": 72368495591818, "zoom": 1.03089, "x": 0.593663, "y": 0.544697, "brightness": 0.015926, "contrast": 1.043149, "saturation": 0.957022, "grain": 1.14958, "mirror": true, "speed": 1, "pitch": 1, "layout": "square", "fit": "pad", "dimensions": [4096, 4096]})",
         R"({"brightness": 0.015926, "contrast": 1.043149, "dimensions": [4096, 4096], "fit": "pad", "grain": 1.14958, "layout": "square", "mirror": true, "noise_seed": 444171565, "pitch": 1, "saturation": 0.957022, "speed": 1, "x": 0.593663, "y": 0.544697, "zoom": 1.03089})"},
        {video(1920, 1080),
         Settings({.preset = "balanced",
                   .layout = "vertical",
                   .fit = "crop",
                   .grain = true,
                   .speed = true,
                   .pitch = true,
                   .seed = 9223372036854775807}),
         1, 3,
         R"({"version": 1, "seed": 3660904786382840, "zoom": 1.027972, "x": 0.387032, "y": 0.362529, "brightness": -0.040355, "contrast": 1.03235, "saturation": 0.981858, "grain": 0.707197, "mirror": false, "speed": 0.983132, "pitch": 1.013747, "layout": "vertical", "fit": "crop", "dimensions": [1080, 1920]})",
         R"({"brightness": -0.040355, "contrast": 1.03235, "dimensions": [1080, 1920], "fit": "crop", "grain": 0.707197, "layout": "vertical", "mirror": false, "noise_seed": 1366512413, "pitch": 1.013747, "saturation": 0.981858, "speed": 0.983132, "x": 0.387032, "y": 0.362529, "zoom": 1.027972})"},
        {video(1920, 1080), Settings({.crop = false, .speed = true, .seed = 0}), 0, 99,
         R"({"version": 1, "seed": 3300226545879420, "zoom": 1, "x": 0.5, "y": 0.5, "brightness": 0.017086, "contrast": 1.01432, "saturation": 0.978752, "grain": 0, "mirror": false, "speed": 0.988864, "pitch": 1, "layout": "original", "fit": "pad", "dimensions": [1920, 1080]})",
         R"({"brightness": 0.017086, "contrast": 1.01432, "dimensions": [1920, 1080], "fit": "pad", "grain": 0, "layout": "original", "mirror": false, "pitch": 1, "saturation": 0.978752, "speed": 0.988864, "x": 0.5, "y": 0.5, "zoom": 1})"},
    };
    // Comparing text rather than Json values also checks number formatting, such as 1 written
    // without a fraction and draws rounded to six decimals.
    for (const auto& c : cases) {
        Json r = orvane::recipe(c.source, c.settings, c.index, c.attempt);
        EXPECT_EQ(orvane::dump_answer(r), c.recipe);
        EXPECT_EQ(orvane::signature(r), c.signature);
    }
}

// Replays the first uniform draw from the recipe's own seed, scales it to [low, high] and rounds
// it to six places like the recipe values. A test can then tell which field took the first draw.
double first_draw(const Json& recipe, double low, double high)
{
    orvane::SeededRandom random(recipe.at("seed").get<std::uint64_t>());
    return orvane::round_to(low + (high - low) * random.uniform(), 6);
}

TEST(Recipe, SwitchedOffChangesKeepNeutralValuesAndShiftTheDraws)
{
    // With crop off, no zoom or position is drawn, so the first draw lands on brightness, here in
    // the default range of ±0.02.
    Json r = orvane::recipe(image(800, 600), Settings({.crop = false}), 0);
    // A switched-off zoom is written as the integer 1, while the neutral position is the float
    // 0.5. The JSON number kind is part of the expected output.
    EXPECT_TRUE(r["zoom"].is_number_integer());
    EXPECT_EQ(r["zoom"], 1);
    EXPECT_TRUE(r["x"].is_number_float());
    EXPECT_EQ(r["x"], 0.5);
    EXPECT_EQ(r["y"], 0.5);
    EXPECT_EQ(r["brightness"], first_draw(r, -0.02, 0.02));

    // Under the balanced preset, with crop, brightness and contrast off, saturation takes the
    // first draw over 1 ± 0.045 × 1.5, that is [0.9325, 1.0675].
    Json only_saturation = orvane::recipe(
        video(800, 600), Settings({.preset = "balanced", .crop = false, .brightness = false, .contrast = false}), 0);
    EXPECT_EQ(only_saturation["saturation"], first_draw(only_saturation, 1 - 0.045 * 1.5, 1 + 0.045 * 1.5));
    // Switched-off brightness and grain stay the integer 0, as in the golden texts.
    for (const char* key : {"brightness", "grain"})
        EXPECT_TRUE(only_saturation[key].is_number_integer()) << key;
    EXPECT_EQ(only_saturation["brightness"], 0);
    EXPECT_EQ(only_saturation["contrast"], 1);

    // With every colour change off and grain on, grain takes the first draw, in [0.5, 0.8].
    Json none = orvane::recipe(
        image(800, 600),
        Settings({.crop = false, .brightness = false, .contrast = false, .saturation = false, .grain = true}), 0);
    EXPECT_EQ(none["grain"], first_draw(none, 0.5, 0.8));
}

TEST(Recipe, SpeedOnlyForVideosAndPitchOnlyWithAudio)
{
    // The same settings ask for speed and pitch on a still image, a silent video and a video with
    // sound.
    const Settings both({.speed = true, .pitch = true});
    Json still = orvane::recipe(image(800, 600), both, 0);
    Json silent = orvane::recipe(video(800, 600, false), both, 0);
    Json sound = orvane::recipe(video(800, 600, true), both, 0);
    for (const Json& r : {still, silent})
        EXPECT_TRUE(r["pitch"].is_number_integer() && r["pitch"] == 1);
    // Speed stays the integer 1 for an image but is drawn for a silent video.
    EXPECT_TRUE(still["speed"].is_number_integer() && still["speed"] == 1);
    EXPECT_TRUE(silent["speed"].is_number_float());
    EXPECT_TRUE(sound["pitch"].is_number_float());
    // With default settings, a drawn pitch falls within [0.98, 1.02].
    EXPECT_GE(sound["pitch"].get<double>(), 0.98);
    EXPECT_LE(sound["pitch"].get<double>(), 1.02);
    // The draw skipped for pitch leaves every other key alone.
    Json without_pitch = orvane::recipe(video(800, 600, true), Settings({.speed = true}), 0);
    EXPECT_EQ(without_pitch["speed"], sound["speed"]);
}

TEST(Recipe, SameInputsSameRecipeAttemptChangesIt)
{
    // b is built from a fresh Settings with equal fields, so the equal texts show that the result
    // depends on the field values and not on the object.
    const Settings settings({.preset = "balanced", .grain = true});
    Json a = orvane::recipe(image(800, 600), settings, 1, 0);
    Json b = orvane::recipe(image(800, 600), Settings({.preset = "balanced", .grain = true}), 1, 0);
    EXPECT_EQ(orvane::dump_answer(a), orvane::dump_answer(b));

    // Only the attempt differs from a, yet the seed, zoom and signature all change.
    Json retry = orvane::recipe(image(800, 600), settings, 1, 1);
    EXPECT_NE(retry["seed"], a["seed"]);
    EXPECT_NE(retry["zoom"], a["zoom"]);
    EXPECT_NE(orvane::signature(retry), orvane::signature(a));

    // The index, the source hash and the settings seed each change the recipe seed on their own.
    Json other_index = orvane::recipe(image(800, 600), settings, 2, 0);
    Json other_bytes = orvane::recipe(image(800, 600, video_sha), settings, 1, 0);
    Json other_seed =
        orvane::recipe(image(800, 600), Settings({.preset = "balanced", .grain = true, .seed = 43}), 1, 0);
    for (const Json& r : {other_index, other_bytes, other_seed})
        EXPECT_NE(r["seed"], a["seed"]);
}

TEST(Recipe, DrawsStayInTheirRanges)
{
    // light leaves the preset unset, and balanced widens the ranges. Running 200 indexes samples
    // many seeds under each preset.
    const Settings light({.grain = true, .speed = true, .pitch = true});
    const Settings balanced({.preset = "balanced", .grain = true, .speed = true, .pitch = true});
    for (int index = 0; index < 200; ++index) {
        Json l = orvane::recipe(video(640, 480), light, index);
        Json b = orvane::recipe(video(640, 480), balanced, index);
        // Seeds stay below 2^52, so each one is exactly representable as a double.
        EXPECT_LT(l["seed"].get<std::uint64_t>(), std::uint64_t{1} << 52);
        EXPECT_GE(l["zoom"].get<double>(), 1.005);
        EXPECT_LE(l["zoom"].get<double>(), 1.018);
        EXPECT_LE(b["zoom"].get<double>(), 1.035);
        EXPECT_LE(std::abs(l["brightness"].get<double>()), 0.02);
        EXPECT_LE(std::abs(b["brightness"].get<double>()), 0.045);
        // 0.9325 is the lower end of the balanced saturation range, 1 - 0.045 × 1.5.
        EXPECT_GE(b["saturation"].get<double>(), 0.9325);
        EXPECT_LE(l["grain"].get<double>(), 0.8);
        EXPECT_GE(b["speed"].get<double>(), 0.97);
        EXPECT_LE(l["speed"].get<double>(), 1.015);
        // The balanced crop position stays within 0.15 of the centre on both axes.
        for (const char* key : {"x", "y"}) {
            EXPECT_GE(b[key].get<double>(), 0.35);
            EXPECT_LE(b[key].get<double>(), 0.65);
        }
    }
}

TEST(Signature, IgnoresTheSeedUnlessThereIsGrain)
{
    // Without grain, changing the seed and the version leaves the signature unchanged, and the
    // signature text holds no seed key at all.
    Json plain = orvane::recipe(image(800, 600), Settings(), 0);
    Json reseeded = plain;
    reseeded["seed"] = plain["seed"].get<std::uint64_t>() + 1;
    reseeded["version"] = 2;
    EXPECT_EQ(orvane::signature(plain), orvane::signature(reseeded));
    EXPECT_EQ(orvane::signature(plain).find("seed"), std::string::npos);

    // With grain on, the signature carries noise_seed, so a seed one higher changes it.
    Json grainy = orvane::recipe(image(800, 600), Settings({.grain = true}), 0);
    Json regrained = grainy;
    regrained["seed"] = grainy["seed"].get<std::uint64_t>() + 1;
    EXPECT_NE(orvane::signature(grainy), orvane::signature(regrained));
    // 2^31 - 1 apart gives the same noise seed.
    regrained["seed"] = grainy["seed"].get<std::uint64_t>() + 2147483647U;
    EXPECT_EQ(orvane::signature(grainy), orvane::signature(regrained));
}

// Pairs a JSON key with a pointer to the matching RecipeNumber member of Recipe, so one loop can
// check all nine numeric fields.
struct NumberMember {
    const char* key;
    orvane::RecipeNumber orvane::Recipe::*field;
};

TEST(ReadRecipe, NumbersKeepTheirJsonKindAndText)
{
    const NumberMember numbers[] = {
        {"zoom", &orvane::Recipe::zoom},
        {"x", &orvane::Recipe::x},
        {"y", &orvane::Recipe::y},
        {"brightness", &orvane::Recipe::brightness},
        {"contrast", &orvane::Recipe::contrast},
        {"saturation", &orvane::Recipe::saturation},
        {"grain", &orvane::Recipe::grain},
        {"speed", &orvane::Recipe::speed},
        {"pitch", &orvane::Recipe::pitch},
    };
    // neutral keeps nearly every number an integer, with x and y the float 0.5. drawn turns every
    // field on, so both JSON number kinds pass through read_recipe.
    const Settings neutral({.crop = false, .brightness = false, .contrast = false, .saturation = false});
    const Settings drawn({.preset = "balanced",
                          .layout = "vertical",
                          .fit = "crop",
                          .grain = true,
                          .mirror = true,
                          .speed = true,
                          .pitch = true});
    for (const Json& r : {orvane::recipe(video(1920, 1080), neutral, 0), orvane::recipe(video(1920, 1080), drawn, 0)}) {
        const orvane::Recipe read = orvane::read_recipe(r);
        for (const auto& member : numbers) {
            const orvane::RecipeNumber number = read.*member.field;
            // format_number must give dump_answer's text for the same value, and integer must
            // record whether the JSON held an integer, so a number read back is written with its
            // original text.
            EXPECT_EQ(orvane::format_number(number), orvane::dump_answer(r.at(member.key))) << member.key;
            EXPECT_EQ(number.integer, r.at(member.key).is_number_integer()) << member.key;
            EXPECT_EQ(number.value, r.at(member.key).get<double>()) << member.key;
        }
        EXPECT_EQ(read.seed, r.at("seed").get<std::uint64_t>());
        EXPECT_EQ(read.mirror, r.at("mirror").get<bool>());
        EXPECT_EQ(read.layout, r.at("layout"));
        EXPECT_EQ(read.fit, r.at("fit"));
        // The dimensions come back as a width and height that rebuild the two-element array.
        EXPECT_EQ(Json::array({read.dimensions.width, read.dimensions.height}), r.at("dimensions"));
    }
}

}  // namespace
