/*
 * Exercises three checks built on decoded images. dhash reduces a picture to a 9 × 8 grey grid and
 * sets a bit for each pixel brighter than its right neighbour; it is checked with grey ramps, a
 * diagonal pattern and a fully transparent copy. verify_image_export must accept variants that
 * image_variant writes in PNG, JPEG and WebP. It must refuse a size mismatch, an EXIF orientation
 * or XMP with one message. image_visual_sample must report the dHash distance between a source and
 * its export.
 */
#include "orvane_media/engine/image/dhash.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/job/image_check.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include "support/image_fixtures.hpp"
#include "support/recipe_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using image_fixtures::painted;
using image_fixtures::Pixel;
using image_fixtures::save;
using image_fixtures::Scratch;
using image_fixtures::to_vips;
using image_fixtures::with_blob;
using orvane::Json;
using orvane::read_recipe;

// The single text verify_image_export throws for every refusal below, wrong size and private
// metadata alike.
const char* const refused = "Vérification image : dimensions ou métadonnées incorrectes.";

Json recipe(int width, int height)
{
    return orvane::test::neutral_recipe(width, height, 99);
}

// Each row runs from 0 to 255 across the width, or back; with width 9, x = 4 gives 4 * 255 / 8 =
// 127. A falling ramp makes every pixel brighter than its right neighbour, a rising one none.
orvane::RgbaImage grey_ramp(int width, int height, bool rising)
{
    return painted(width, height, [=](int x, int) {
        const auto v = static_cast<std::uint8_t>((rising ? x : width - 1 - x) * 255 / (width - 1));
        return Pixel{v, v, v, 255};
    });
}

TEST(Dhash, BitsFollowTheRowsOfTheNineByEightGrey)
{
    // No pixel of a rising ramp is brighter than its right neighbour, so no bit is set; the 900 ×
    // 80 ramp gives the same hash as 9 × 8, so size does not matter.
    EXPECT_EQ(orvane::dhash(grey_ramp(9, 8, true)), 0U);
    EXPECT_EQ(orvane::dhash(grey_ramp(9, 8, false)), ~std::uint64_t{0});
    EXPECT_EQ(orvane::dhash(grey_ramp(900, 80, false)), ~std::uint64_t{0});

    // Only pixel (y, y) of each row is brighter than its right neighbour.
    std::uint8_t grey[72] = {};
    // Row y holds 50 at column y and 0 elsewhere, so each of the eight rows adds exactly one set
    // bit, one per byte of the hash.
    for (int y = 0; y < 8; ++y)
        grey[y * 9 + y] = 50;
    EXPECT_EQ(orvane::dhash_grey(grey), 0x8040201008040201ULL);
    // dhash_hex pads to sixteen hex digits, leading zeros included.
    EXPECT_EQ(orvane::dhash_hex(1), "0000000000000001");
    EXPECT_EQ(orvane::dhash_hex(0x8040201008040201ULL), "8040201008040201");
    EXPECT_EQ(orvane::hamming_distance(0, ~std::uint64_t{0}), 64);
    // 0xf0 and 0x0f differ in all eight low bits.
    EXPECT_EQ(orvane::hamming_distance(0xf0, 0x0f), 8);

    // Alpha does not count.
    auto clear = grey_ramp(9, 8, false);
    // Every fourth byte of the RGBA buffer is alpha; zeroing all of them leaves the falling ramp's
    // hash unchanged.
    for (std::size_t i = 3; i < clear.size(); i += 4)
        clear.data()[i] = 0;
    EXPECT_EQ(orvane::dhash(clear), ~std::uint64_t{0});
}

TEST(VerifyImageExport, AVariantPassesWithItsRecord)
{
    Scratch dir;
    save(to_vips(grey_ramp(40, 30, true)), dir / "source.png");
    // Each format is written from the same 40 × 30 source scaled to 20 × 15 and checked against
    // that same recipe.
    for (const char* name : {"out.png", "out.jpg", "out.webp"}) {
        orvane::image_variant(dir / "source.png", dir / name, read_recipe(recipe(20, 15)));
        EXPECT_EQ(orvane::dump_answer(orvane::verify_image_export(dir / name, read_recipe(recipe(20, 15)))),
                  R"({"decodable": true, "dimensions": [20, 15], "private_metadata_removed": true})");
    }
}

TEST(VerifyImageExport, WrongSizeOrPrivateMetadataIsRefused)
{
    Scratch dir;
    const auto picture = to_vips(grey_ramp(20, 15, true), 3);
    save(picture, dir / "plain.png");
    // Saved with three bands and no metadata, the picture passes.
    EXPECT_EQ(orvane::verify_image_export(dir / "plain.png", read_recipe(recipe(20, 15))).at("decodable"), true);

    auto narrower = recipe(21, 15);
    // The file is 20 pixels wide against 21 in the recipe; the message is checked inside and the
    // error rethrown so EXPECT_THROW still sees its type.
    EXPECT_THROW(
        {
            try {
                orvane::verify_image_export(dir / "plain.png", read_recipe(narrower));
            } catch (const orvane::MediaError& e) {
                EXPECT_STREQ(e.what(), refused);
                throw;
            }
        },
        orvane::MediaError);

    auto turned = picture.copy();
    // Only the orientation field is set, yet it counts as private metadata in the JPEG.
    turned.set(VIPS_META_ORIENTATION, 6);
    save(turned, dir / "exif.jpg");
    save(with_blob(picture, VIPS_META_XMP_NAME, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"), dir / "xmp.jpg");
    save(with_blob(picture, VIPS_META_XMP_NAME, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"), dir / "xmp.webp");
    for (const char* name : {"exif.jpg", "xmp.jpg", "xmp.webp"}) {
        try {
            orvane::verify_image_export(dir / name, read_recipe(recipe(20, 15)));
            ADD_FAILURE() << name << " passed";
        } catch (const orvane::MediaError& e) {
            EXPECT_STREQ(e.what(), refused) << name;
        }
    }

    // A colour profile alone is not private.
    save(with_blob(picture, VIPS_META_ICC_NAME, image_fixtures::builtin_profile("p3")), dir / "icc.png",
         vips::VImage::option()->set("strip", false));
    // strip is turned off in the save so the P3 profile stays in the PNG.
    EXPECT_EQ(orvane::verify_image_export(dir / "icc.png", read_recipe(recipe(20, 15))).at("private_metadata_removed"),
              true);
}

TEST(ImageVisualSample, RecordsTheDistanceBetweenSourceAndExport)
{
    Scratch dir;
    save(to_vips(grey_ramp(90, 80, false)), dir / "source.png");
    // A neutral recipe at the source's own size keeps the falling ramp, so both hashes are all
    // ones and the distance is 0.
    orvane::image_variant(dir / "source.png", dir / "same.png", read_recipe(recipe(90, 80)));
    EXPECT_EQ(orvane::dump_answer(orvane::image_visual_sample(dir / "source.png", dir / "same.png")),
              "{\"label\": \"différence visuelle mesurée sur l'échantillon\", \"method\": \"dHash 64 bits\", "
              "\"distances\": [0], \"mean_hamming_distance\": 0.0, \"samples\": [{\"source\": \"ffffffffffffffff\", "
              "\"output\": \"ffffffffffffffff\"}], \"interpretation\": \"0 peut être insensible aux retouches. "
              "Aucun seuil ou garantie lié aux plateformes.\"}");

    auto flipped = recipe(90, 80);
    // Mirroring turns the falling ramp into a rising one with hash 0, so every one of the 64 bits
    // differs.
    flipped["mirror"] = true;
    orvane::image_variant(dir / "source.png", dir / "mirror.png", read_recipe(flipped));
    const Json sample = orvane::image_visual_sample(dir / "source.png", dir / "mirror.png");
    EXPECT_EQ(sample.at("distances"), Json::array({64}));
    EXPECT_EQ(orvane::dump_answer(sample.at("mean_hamming_distance")), "64.0");
}

}  // namespace
