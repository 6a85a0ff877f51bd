#include "orvane_media/engine/job/settings.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include <gtest/gtest.h>

#include <string>

using orvane::Json;
using orvane::Settings;

namespace {

std::string refusal(const char* mapping)
{
    try {
        Settings::from_dict(orvane::parse_json(mapping));
    } catch (const orvane::MediaError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Settings, DefaultsInFieldOrder)
{
    EXPECT_EQ(orvane::dump_answer(Settings().to_json()),
              R"({"count": 3, "preset": "light", "layout": "original", "fit": "pad", "crop": true, )"
              R"("brightness": true, "contrast": true, "saturation": true, "grain": false, "mirror": false, )"
              R"("speed": false, "pitch": false, "seed": 42})");
}

TEST(Settings, FieldsByName)
{
    Settings s({.count = 7, .layout = "vertical", .grain = true, .seed = 9});
    EXPECT_EQ(s.count(), 7);
    EXPECT_EQ(s.layout(), "vertical");
    EXPECT_TRUE(s.grain());
    EXPECT_EQ(s.seed(), 9);
    EXPECT_EQ(s.preset(), "light");
    EXPECT_TRUE(s.crop());
    EXPECT_THROW(Settings({.count = true}), orvane::MediaError);
}

struct Refusal {
    const char* mapping;
    const char* text;
};

TEST(Settings, ValidationTextsInTheirOrder)
{
    const std::string count = "Choisir entre 1 et 100 variantes par source.";
    const std::string seed = "La graine doit être un entier entre 0 et 2⁶³ − 1.";
    const std::string shape = "Réglage ou format de cadrage inconnu.";
    const std::string fit = "Choisir des marges ou un recadrage.";
    const std::string unknown = "Réglages inconnus.";
    const Refusal cases[] = {
        {R"({"count": true})", count.c_str()},
        {R"({"count": 3.0})", count.c_str()},
        {R"({"count": 0})", count.c_str()},
        {R"({"count": 101})", count.c_str()},
        {R"({"count": "3"})", count.c_str()},
        {R"({"count": null})", count.c_str()},
        {R"({"count": 1})", "accepted"},
        {R"({"count": 100})", "accepted"},
        {R"({"seed": 9223372036854775807})", "accepted"},
        {R"({"seed": 0})", "accepted"},
        {R"({"seed": 9223372036854775808})", seed.c_str()},
        {R"({"seed": 18446744073709551616})", seed.c_str()},
        {R"({"seed": -1})", seed.c_str()},
        {R"({"seed": 42.0})", seed.c_str()},
        {R"({"seed": false})", seed.c_str()},
        {R"({"seed": -1, "count": 0})", count.c_str()},
        {R"({"preset": "heavy", "layout": "wide"})", shape.c_str()},
        {R"({"preset": ["light"]})", shape.c_str()},
        {R"({"layout": "Square"})", shape.c_str()},
        {R"({"preset": "balanced", "layout": "square"})", "accepted"},
        {R"({"layout": "wide", "seed": "x"})", seed.c_str()},
        {R"({"fit": "stretch"})", fit.c_str()},
        {R"({"fit": 1, "layout": "wide"})", shape.c_str()},
        {R"({"fit": "crop"})", "accepted"},
        {R"({"crop": "yes", "grain": 1})", "crop doit être un booléen."},
        {R"({"grain": 1, "fit": "crop"})", "grain doit être un booléen."},
        {R"({"pitch": 0})", "pitch doit être un booléen."},
        {R"({"mirror": null, "speed": "no"})", "mirror doit être un booléen."},
        {R"({"crop": "yes", "fit": "x"})", fit.c_str()},
        {R"({"seeds": 1})", unknown.c_str()},
        {R"({"count": 0, "colour": true})", unknown.c_str()},
        {R"([])", unknown.c_str()},
        {R"(null)", unknown.c_str()},
        {R"("count")", unknown.c_str()},
        {R"({})", "accepted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.mapping), c.text) << c.mapping;
}

TEST(Settings, FromDictDefaultsTheRest)
{
    Settings s = Settings::from_dict(Json{{"seed", 1234}});
    Json expected = Settings().to_json();
    expected["seed"] = 1234;
    EXPECT_EQ(s.to_json(), expected);

    Settings all = Settings::from_dict(orvane::parse_json(
        R"({"seed": 9223372036854775807, "pitch": true, "speed": true, "mirror": true, "grain": true,)"
        R"( "saturation": false, "contrast": false, "brightness": false, "crop": false,)"
        R"( "fit": "crop", "layout": "square", "preset": "balanced", "count": 100})"));
    EXPECT_EQ(orvane::dump_answer(all.to_json()),
              R"({"count": 100, "preset": "balanced", "layout": "square", "fit": "crop", "crop": false, )"
              R"("brightness": false, "contrast": false, "saturation": false, "grain": true, "mirror": true, )"
              R"("speed": true, "pitch": true, "seed": 9223372036854775807})");
}

}  // namespace
