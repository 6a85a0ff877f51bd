// A job decodes each photo once for all its variants: what it makes must be
// exactly what each variant made on its own gives, whatever the thread count,
// and cancels and decoding failures end as they would without the sharing.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/render.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "support/engine_process.hpp"
#include "support/image_fixtures.hpp"
#include "support/job_fixture.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

#include <fstream>

using orvane::Batch;
using orvane::JobSteps;
using orvane::Json;
using orvane::Settings;
namespace fs = std::filesystem;

namespace {

using orvane::test::read_file;
using orvane::test::tree;

// Colours that change along both axes and a little noise, so that every
// resampling and colour step has work to do.
orvane::RgbaImage busy_picture(int width, int height, bool transparent)
{
    return image_fixtures::painted(width, height, [&](int x, int y) {
        const auto wobble = static_cast<std::uint8_t>((x * 31 + y * 17) % 23);
        return image_fixtures::Pixel{static_cast<std::uint8_t>(x * 255 / width + wobble),
                                     static_cast<std::uint8_t>(y * 255 / height),
                                     static_cast<std::uint8_t>((x + y) % 200 + wobble),
                                     transparent ? static_cast<std::uint8_t>((x * 3 + y) % 256) : std::uint8_t{255}};
    });
}

// The steps of a job that shares nothing between its variants: each render
// decodes its source anew.
JobSteps unshared_steps()
{
    JobSteps steps = orvane::job_steps();
    steps.inspect = [](const orvane::Engine& engine, const orvane::SourceFile& source, Batch& job) {
        return orvane::inspect(engine, source.given, job);
    };
    steps.render = [](const orvane::Engine& engine, const orvane::SourceFile& source, const Json& info,
                      const orvane::TreeFolder& folder, const std::string& name, const Json& recipe, Batch& job,
                      bool preview) {
        return orvane::render(engine, source.given, info, folder.path() / name, orvane::read_recipe(recipe), job,
                              preview);
    };
    return steps;
}

class PreparedSource : public orvane::test::JobFixture {
protected:
    // A JPEG stored sideways (orientation 6), a PNG with alpha and a P3
    // profile, a WebP.
    fs::path jpeg_turned() const
    {
        vips::VImage picture = image_fixtures::to_vips(busy_picture(90, 60, false), 3).copy();
        picture.set(VIPS_META_ORIENTATION, 6);
        const fs::path path = scratch / "turned.jpg";
        image_fixtures::save(picture, path);
        return path;
    }
    fs::path png_profiled() const
    {
        const fs::path path = scratch / "profiled.png";
        image_fixtures::save(image_fixtures::with_blob(image_fixtures::to_vips(busy_picture(80, 70, true)),
                                                       VIPS_META_ICC_NAME, image_fixtures::builtin_profile("p3")),
                             path);
        return path;
    }
    fs::path webp() const
    {
        const fs::path path = scratch / "picture.webp";
        image_fixtures::save(image_fixtures::to_vips(busy_picture(64, 48, false), 3), path);
        return path;
    }

    // The same recipe rendered by a job of its own that decodes the source
    // itself; its result and bytes.
    std::pair<Json, std::string> alone(const fs::path& source, const Json& info, const Json& recipe,
                                       const std::string& name)
    {
        auto own = job({source}, Settings({.count = 1}));
        const fs::path output = scratch / name;
        const Json result = orvane::render(own->engine, source, info, output, orvane::read_recipe(recipe), *own);
        return {result, read_file(output)};
    }
};

// Every result of a job, the exported bytes and the records, made again one
// variant per job.
TEST_F(PreparedSource, VariantsOfOneJobEqualVariantsMadeAlone)
{
    const Settings settings({.count = 3, .grain = true, .mirror = true});
    for (const fs::path& source : {jpeg_turned(), png_profiled(), webp()}) {
        auto shared = job({source}, settings);
        const Json end = finish(*shared);
        ASSERT_EQ(end["status"], "completed") << source << end["errors"];
        ASSERT_EQ(end["results"].size(), 3u);
        for (const Json& result : end["results"]) {
            const std::string file = result["file"].get<std::string>();
            Json info = result["source"];
            info["name"] = source.filename().string();
            const auto [own, bytes] =
                alone(source, info, result["recipe"],
                      "alone-" + std::to_string(result["variant"].get<int>()) + source.extension().string());
            EXPECT_EQ(read_file(*shared->directory() / file), bytes) << file;
            EXPECT_EQ(result["sha256"], own["sha256"]) << file;
            EXPECT_EQ(result["validation"], own["validation"]) << file;
            EXPECT_EQ(result["visual_sample"], own["visual_sample"]) << file;
        }
    }
}

// The pixel work split over one thread or over all of them gives the same
// bytes, in every format and through every step (resampling down and up,
// colour, grain, mirror).
TEST_F(PreparedSource, OneThreadOrAllGiveTheSameBytes)
{
    const int all = std::max(2, static_cast<int>(g_get_num_processors()));
    const int before = vips_concurrency_get();
    const fs::path wide = scratch / "wide.png";
    image_fixtures::save(image_fixtures::to_vips(busy_picture(1600, 1000, true)), wide);
    const fs::path photo = scratch / "photo.jpg";
    image_fixtures::save(image_fixtures::to_vips(busy_picture(700, 1200, false), 3), photo);
    const fs::path picture = scratch / "picture.webp";
    image_fixtures::save(image_fixtures::to_vips(busy_picture(1000, 700, false), 3), picture);

    auto made_with = [&](int threads) {
        vips_concurrency_set(threads);
        auto run = job({wide, photo, picture},
                       Settings({.count = 2, .layout = "square", .fit = "pad", .grain = true, .mirror = true}));
        const Json end = finish(*run);
        EXPECT_EQ(end["status"], "completed") << end["errors"];
        std::vector<std::string> files;
        for (const Json& result : end["results"])
            files.push_back(read_file(*run->directory() / result["file"].get<std::string>()));
        return files;
    };
    const auto one = made_with(1);
    const auto many = made_with(all);
    vips_concurrency_set(before);
    ASSERT_EQ(one.size(), 6u);
    EXPECT_EQ(one, many);
}

// A cancel while the second variant of a source renders ends the job with
// the first variant kept, as a job that shares nothing ends.
TEST_F(PreparedSource, CancelDuringTheSecondVariant)
{
    const fs::path source = png_profiled();
    auto cancel_at_second = [](Batch*& self) {
        return [&self](const Json& snapshot) {
            if (self && snapshot["phase"] == "Transformation" && snapshot["current"] == "profiled.png · 2/3")
                self->cancel();
        };
    };
    Batch* shared_self = nullptr;
    auto shared = job({source}, Settings({.count = 3}), false, cancel_at_second(shared_self));
    shared_self = shared.get();
    Batch* plain_self = nullptr;
    auto plain = job({source}, Settings({.count = 3}), false, cancel_at_second(plain_self));
    plain_self = plain.get();

    const Json ended = finish(*shared);
    const Json expected = orvane::execute_with(*plain, unshared_steps());

    EXPECT_EQ(ended["status"], "cancelled");
    EXPECT_EQ(ended["completed"], 1);
    EXPECT_EQ(ended["failed"], 0);
    EXPECT_EQ(ended["errors"], Json::array());
    EXPECT_EQ(tree(*shared->directory()),
              (std::vector<std::string>{"001-profiled", "001-profiled/variante-001.png", "manifest.json"}));
    for (const char* key : {"status", "phase", "completed", "failed", "current", "errors"})
        EXPECT_EQ(ended[key], expected[key]) << key;
    EXPECT_EQ(tree(*shared->directory()), tree(*plain->directory()));
    EXPECT_EQ(read_file(*shared->directory() / "001-profiled/variante-001.png"),
              read_file(*plain->directory() / "001-profiled/variante-001.png"));
}

// A photo that passes inspection but whose profile cannot be applied fails
// each of its variants with the same text, shared or not; the next source is
// still made.
TEST_F(PreparedSource, APhotoThatCannotBePreparedFailsEachVariantAsBefore)
{
    const fs::path plain = scratch / "plain.jpg";
    image_fixtures::save(image_fixtures::to_vips(busy_picture(8, 8, false), 1), plain);
    const fs::path broken = scratch / "grey-rgb.jpg";
    {
        std::ofstream(broken, std::ios::binary)
            << image_fixtures::jpeg_with_profile(read_file(plain), image_fixtures::builtin_profile("srgb"));
    }
    const fs::path good = webp();
    auto shared = job({broken, good}, Settings({.count = 2}));
    auto alone = job({broken, good}, Settings({.count = 2}));
    const Json ended = finish(*shared);
    const Json expected = orvane::execute_with(*alone, unshared_steps());

    EXPECT_EQ(ended["status"], "completed_with_errors");
    EXPECT_EQ(ended["completed"], 2);
    EXPECT_EQ(ended["failed"], 2);
    ASSERT_EQ(ended["errors"].size(), 2u);
    EXPECT_EQ(ended["errors"][1],
              (Json{{"source", "grey-rgb.jpg"},
                    {"variant", 2},
                    {"error", "Profil ICC invalide ou conversion sRGB indisponible. Convertir la source en sRGB."}}));
    EXPECT_EQ(ended["errors"], expected["errors"]);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ended["results"][i]["sha256"], expected["results"][i]["sha256"]);
}

}  // namespace
