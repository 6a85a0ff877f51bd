/*
 * Tests the image path from file to variant: open_image loads a picture, oriented_rgba turns it
 * into upright 8-bit RGBA in sRGB, and image_variant applies a recipe and writes PNG, JPEG or
 * WebP. Sources are built with libvips through the image fixtures, passed through these calls, and
 * the written files are read back with stored_rgba or a libvips header. The checks cover
 * orientation, band layouts, depth, colour profiles, geometry, colour steps, repeatable bytes,
 * metadata removal, encoder settings and the refusals for unusable or oversized sources.
 */
#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include "support/image_fixtures.hpp"
#include "support/recipe_fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

using image_fixtures::painted;
using image_fixtures::Pixel;
using image_fixtures::pixel_at;
using image_fixtures::read_bytes;
using image_fixtures::save;
using image_fixtures::Scratch;
using image_fixtures::stored_of;
using image_fixtures::stored_rgba;
using image_fixtures::to_vips;
using image_fixtures::with_blob;
using orvane::Json;
using orvane::read_recipe;
using vips::VImage;

// The one message that both oriented_rgba and image_variant throw for every unusable profile case.
const char* const icc_text = "Profil ICC invalide ou conversion sRGB indisponible. Convertir la source en sRGB.";

// Neutral recipe with a fixed seed; layout and fit are set per test.
Json recipe(int width, int height, const char* layout = "original", const char* fit = "pad")
{
    Json r = orvane::test::neutral_recipe(width, height, 123456789);
    r["layout"] = layout;
    r["fit"] = fit;
    return r;
}

orvane::RgbaImage gradient(int width, int height, std::uint8_t alpha = 255)
{
    // Red follows x and green y, each from 0 to 255; max(1, ...) keeps a one-pixel side from
    // dividing by zero, so width 1 gives red 0.
    return painted(width, height, [=](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)),
                     static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)), 90, alpha};
    });
}

bool same_pixels(const orvane::RgbaImage& a, const orvane::RgbaImage& b)
{
    // Dimensions first, then every byte of the RGBA buffers.
    return a.width() == b.width() && a.height() == b.height() && std::equal(a.data(), a.data() + a.size(), b.data());
}

orvane::RgbaImage oriented(const std::filesystem::path& path)
{
    // open_image then oriented_rgba, the pixels a variant is expected to start from.
    return orvane::oriented_rgba(orvane::open_image(path));
}

VImage header(const std::filesystem::path& path)
{
    // Sets libvips up before loading the file for its header and fields.
    orvane::ensure_vips();
    return VImage::new_from_file(path.c_str());
}

// Returns a MediaError's text, or a marker string when none was thrown; other exceptions
// propagate.
std::string media_error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const orvane::MediaError& e) {
        return e.what();
    }
    return "(no MediaError)";
}

TEST(OrientedRgba, EveryExifOrientationComesOutAsDisplayed)
{
    Scratch dir;
    const int w = 5, h = 3;
    // Red by column and green by row, so every pixel differs and a wrong mapping shows.
    const auto stored = painted(w, h, [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 70), 17, 255};
    });
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // Three bands in lossless WebP, so pixels come back exact with the orientation field kept.
        auto picture = to_vips(stored, 3).copy();
        picture.set(VIPS_META_ORIENTATION, orientation);
        const auto path = dir / ("o" + std::to_string(orientation) + ".webp");
        save(picture, path, VImage::option()->set("lossless", true));
        const auto shown = oriented(path);
        // Orientations 5 to 8 turn the picture a quarter, so a 5 × 3 stored image shows as 3 × 5.
        const bool turned = orientation >= 5;
        ASSERT_EQ(shown.width(), turned ? h : w) << orientation;
        ASSERT_EQ(shown.height(), turned ? w : h) << orientation;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                // stored_of gives the stored pixel each displayed pixel must come from.
                const auto [sx, sy] = stored_of(orientation, x, y, w, h);
                ASSERT_EQ(pixel_at(shown, x, y), pixel_at(stored, sx, sy)) << "orientation " << orientation;
            }
    }
}

TEST(OrientedRgba, PlainModesBecomeRgba)
{
    Scratch dir;
    const auto source = painted(6, 4, [](int x, int y) {
        // Only red varies and column 0 is transparent, so grey bands carry the red value.
        return Pixel{static_cast<std::uint8_t>(x * 30 + y), 0, 0, static_cast<std::uint8_t>(x == 0 ? 0 : 200)};
    });
    const struct {
        int bands;
        bool alpha;
    } cases[] = {{1, false}, {2, true}, {3, false}, {4, true}};
    for (const auto& c : cases) {
        const auto path = dir / ("b" + std::to_string(c.bands) + ".png");
        save(to_vips(source, c.bands), path);
        const auto rgba = oriented(path);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const Pixel p = pixel_at(rgba, x, y), s = pixel_at(source, x, y);
                const bool grey = c.bands < 3;
                // Grey copies its value into all three channels; without an alpha band the pixel
                // is opaque.
                ASSERT_EQ(p, (Pixel{s.r, grey ? s.r : std::uint8_t{0}, grey ? s.r : std::uint8_t{0},
                                    c.alpha ? s.a : std::uint8_t{255}}))
                    << c.bands << " bands";
            }
    }
}

TEST(OrientedRgba, SixteenBitPicturesKeepTheirHighByte)
{
    Scratch dir;
    const auto path = dir / "deep.png";
    // Each band is a constant: 0x1234, 0xff01 and 0x00ff in 16 bits.
    auto deep = VImage::black(3, 2, VImage::option()->set("bands", 3))
                    .linear({1, 1, 1}, {0x1234, 0xff01, 0x00ff})
                    .cast(VIPS_FORMAT_USHORT)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    save(deep, path);
    ASSERT_EQ(header(path).format(), VIPS_FORMAT_USHORT);
    // The high bytes are 0x12, 0xff and 0x00; scaling 0x00ff by 255 / 65535 and rounding would
    // give 1, so the blue value shows the high byte is kept.
    EXPECT_EQ(pixel_at(oriented(path), 2, 1), (Pixel{0x12, 0xff, 0x00, 255}));
}

TEST(OrientedRgba, EmbeddedProfileIsAppliedAndAlphaKept)
{
    Scratch dir;
    const auto source = painted(8, 8, [](int x, int y) {
        // Rows 0 and 1 are fully transparent and the rest partly, so alpha must pass untouched
        // through the profile conversion.
        return Pixel{static_cast<std::uint8_t>(40 + x * 20), 120, static_cast<std::uint8_t>(200 - y * 10),
                     static_cast<std::uint8_t>(y < 2 ? 0 : 60 + y * 20)};
    });
    const std::string p3 = image_fixtures::builtin_profile("p3");
    const auto path = dir / "p3.png";
    save(with_blob(to_vips(source), VIPS_META_ICC_NAME, p3), path);

    const auto rgba = oriented(path);
    // What libvips itself makes of the colours, alpha aside.
    auto expected_rgb =
        header(path)
            .extract_band(0, VImage::option()->set("n", 3))
            .icc_transform("srgb", VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_PERCEPTUAL));
    bool changed = false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const Pixel p = pixel_at(rgba, x, y), s = pixel_at(source, x, y);
            ASSERT_EQ(p.a, s.a);
            const auto e = expected_rgb.getpoint(x, y);
            ASSERT_EQ(p.r, e[0]);
            ASSERT_EQ(p.g, e[1]);
            ASSERT_EQ(p.b, e[2]);
            changed = changed || p.r != s.r || p.g != s.g || p.b != s.b;
        }
    // At least one pixel must change, showing the P3 profile was applied and not ignored.
    EXPECT_TRUE(changed);
}

TEST(OrientedRgba, PaletteWithTransparencyAndProfileKeepsItsTransparency)
{
    Scratch dir;
    // Three palette entries with alpha 0, 255 and 128.
    const std::vector<Pixel> palette{{200, 10, 10, 0}, {10, 200, 10, 255}, {40, 40, 240, 128}};
    std::string indices(8 * 4, '\0');
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<char>(i % 8 < 3 ? 0 : i % 8 < 6 ? 1 : 2);
    for (bool profiled : {false, true}) {
        const auto path = dir / (profiled ? "pal-icc.png" : "pal.png");
        {
            std::ofstream(path, std::ios::binary) << image_fixtures::png_bytes(
                8, 4, 3, indices, palette, profiled ? image_fixtures::builtin_profile("p3") : "");
        }
        // Only the profiled file may carry a profile.
        ASSERT_EQ(header(path).get_typeof(VIPS_META_ICC_NAME) != 0, profiled);
        const auto rgba = oriented(path);
        for (int x = 0; x < 8; ++x) {
            // Row 2 starts at index 16 of the index buffer.
            const Pixel p = pixel_at(rgba, x, 2), e = palette[indices[16 + x]];
            ASSERT_EQ(p.a, e.a) << x;
            if (!profiled) {
                ASSERT_EQ(p, e) << x;
            }
        }
        if (profiled) {
            // With the profile applied, column 3 of row 0, palette entry 1, must no longer keep
            // its raw colour.
            EXPECT_NE(pixel_at(rgba, 3, 0), (Pixel{10, 200, 10, 255}));
        }
    }
}

TEST(OrientedRgba, CmykJpegWithProfileBecomesSrgb)
{
    Scratch dir;
    const auto path = dir / "cmyk.jpg";
    const auto source = painted(16, 16, [](int, int) { return Pixel{200, 60, 40, 255}; });
    // Converted to CMYK with the profile embedded, then saved at quality 100 as a four-band JPEG.
    auto cmyk =
        to_vips(source, 3).icc_transform("cmyk", VImage::option()->set("input_profile", "srgb")->set("embedded", true));
    ASSERT_EQ(cmyk.interpretation(), VIPS_INTERPRETATION_CMYK);
    save(cmyk, path, VImage::option()->set("Q", 100));
    ASSERT_EQ(header(path).bands(), 4);
    const Pixel p = pixel_at(oriented(path), 8, 8);
    // The round trip through CMYK and JPEG allows 12 levels per channel.
    EXPECT_NEAR(p.r, 200, 12);
    EXPECT_NEAR(p.g, 60, 12);
    EXPECT_NEAR(p.b, 40, 12);
    EXPECT_EQ(p.a, 255);
}

TEST(OrientedRgba, UnusableProfilesAreRefused)
{
    Scratch dir;
    const std::string srgb = image_fixtures::builtin_profile("srgb");
    // A sound header over damaged tags.
    std::string damaged = srgb;
    // Bytes from 132 on, past the 128-byte header and the tag count, are overwritten, so the tag
    // table and its data are garbage.
    std::fill(damaged.begin() + 132, damaged.end(), '\xab');
    std::string junk(300, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>(i * 7);
    // The last two cases are whole profiles that do not suit the image: RGB on grey, CMYK on RGB.
    const struct {
        const char* name;
        int bands;
        std::string profile;
    } cases[] = {
        {"damaged.jpg", 3, damaged},
        {"junk.jpg", 3, junk},
        {"truncated.jpg", 3, srgb.substr(0, 200)},
        {"grey-with-rgb.jpg", 1, srgb},
        {"rgb-with-cmyk.jpg", 3, image_fixtures::builtin_profile("cmyk")},
    };
    for (const auto& c : cases) {
        const auto plain = dir / (std::string("plain-") + c.name);
        save(to_vips(gradient(6, 6), c.bands), plain);
        const auto path = dir / c.name;
        {
            // jpeg_with_profile embeds the profile into the plain JPEG's bytes.
            std::ofstream(path, std::ios::binary) << image_fixtures::jpeg_with_profile(read_bytes(plain), c.profile);
        }
        // The profile is present, so the refusal comes from using it, not from its absence.
        ASSERT_GT(header(path).get_typeof(VIPS_META_ICC_NAME), 0U) << c.name;
        EXPECT_EQ(media_error_of([&] { oriented(path); }), icc_text) << c.name;
        const auto out = dir / (std::string("out-") + c.name);
        EXPECT_EQ(media_error_of([&] { orvane::image_variant(path, out, read_recipe(recipe(6, 6))); }), icc_text);
        // A refused profile leaves no output file.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(ImageVariant, NeutralRecipeWritesTheOrientedPixels)
{
    Scratch dir;
    // Colours under transparent pixels too.
    const auto source = painted(23, 17, [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x * 11), static_cast<std::uint8_t>(y * 13), 200,
                     static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 100 + x)};
    });
    const auto png = dir / "source.png";
    // A four-band PNG keeps the colours under transparent pixels, which the output must reproduce
    // byte for byte.
    save(to_vips(source), png);
    orvane::image_variant(png, dir / "out.png", read_recipe(recipe(23, 17)));
    EXPECT_TRUE(same_pixels(stored_rgba(dir / "out.png"), oriented(png)));

    auto turned = to_vips(source).copy();
    turned.set(VIPS_META_ORIENTATION, 8);
    const auto webp = dir / "turned.webp";
    save(turned, webp, VImage::option()->set("lossless", true));
    // Orientation 8 swaps width and height, so the neutral recipe is 17 × 23.
    orvane::image_variant(webp, dir / "turned.png", read_recipe(recipe(17, 23)));
    EXPECT_TRUE(same_pixels(stored_rgba(dir / "turned.png"), oriented(webp)));
}

TEST(ImageVariant, ExifSixPhotoComesOutUpright)
{
    Scratch dir;
    auto sideways = to_vips(painted(40, 20,
                                    [](int x, int) {
                                        // Left half red, right half blue, stored sideways.
                                        return x < 20 ? Pixel{230, 20, 20, 255} : Pixel{20, 20, 230, 255};
                                    }),
                            3)
                        .copy();
    sideways.set(VIPS_META_ORIENTATION, 6);
    const auto path = dir / "sideways.jpg";
    save(sideways, path);
    // Orientation 6 brings the stored left half to the top: red above, blue below, in a 20 × 40
    // output.
    orvane::image_variant(path, dir / "upright.jpg", read_recipe(recipe(20, 40)));
    const auto out = stored_rgba(dir / "upright.jpg");
    ASSERT_EQ(out.width(), 20);
    ASSERT_EQ(out.height(), 40);
    EXPECT_GT(pixel_at(out, 10, 5).r, 180);
    EXPECT_LT(pixel_at(out, 10, 5).b, 80);
    EXPECT_GT(pixel_at(out, 10, 35).b, 180);
    EXPECT_LT(pixel_at(out, 10, 35).r, 80);
    // The output carries no orientation field, so it is not turned a second time.
    EXPECT_EQ(header(dir / "upright.jpg").get_typeof(VIPS_META_ORIENTATION), 0U);
}

TEST(ImageVariant, OutputSizeIsTheRecipesDimensionsInEveryFormat)
{
    Scratch dir;
    const auto source = dir / "source.png";
    save(to_vips(gradient(120, 80)), source);
    struct Case {
        int w, h;
        const char* layout;
        const char* fit;
        double zoom;
    };
    // Every layout and fit with zoom, including upscaling to 300 × 200 and a 2 × 2 crop.
    const Case cases[] = {
        {60, 40, "original", "pad", 1},   {120, 80, "original", "crop", 1.02}, {80, 80, "square", "pad", 1},
        {80, 80, "square", "crop", 1.03}, {18, 32, "vertical", "pad", 1},      {36, 64, "vertical", "crop", 1.01},
        {300, 200, "original", "pad", 1}, {2, 2, "square", "crop", 1},
    };
    int n = 0;
    for (const auto& c : cases)
        for (const char* suffix : {".png", ".jpg", ".webp"}) {
            auto r = recipe(c.w, c.h, c.layout, c.fit);
            r["zoom"] = c.zoom;
            // An off-centre x must not change the output size.
            r["x"] = 0.35;
            const auto out = dir / ("out" + std::to_string(n++) + suffix);
            orvane::image_variant(source, out, read_recipe(r));
            const auto written = header(out);
            EXPECT_EQ(written.width(), c.w) << out;
            EXPECT_EQ(written.height(), c.h) << out;
        }
}

TEST(ImageVariant, PadMarginsAreTransparentOrOpaqueBlack)
{
    Scratch dir;
    const auto png = dir / "wide.png";
    save(to_vips(gradient(100, 50)), png);
    // 100 × 50 padded into 100 × 100 leaves 25 rows of margin above and 25 below.
    auto shifted = recipe(100, 100, "square", "pad");
    shifted["contrast"] = 0.9;  // the margins' colour moves, not their look
    orvane::image_variant(png, dir / "padded.png", read_recipe(recipe(100, 100, "square", "pad")));
    orvane::image_variant(png, dir / "shifted.webp", read_recipe(shifted));
    const auto out = stored_rgba(dir / "padded.png");
    const auto webp = stored_rgba(dir / "shifted.webp");
    for (int y = 0; y < 100; ++y) {
        const bool margin = y < 25 || y >= 75;
        for (int x = 0; x < 100; ++x) {
            // PNG margins are fully transparent zero pixels, and the picture rows are opaque.
            ASSERT_EQ(pixel_at(out, x, y).a, margin ? 0 : 255) << y;
            if (margin) {
                ASSERT_EQ(pixel_at(out, x, y), (Pixel{0, 0, 0, 0}));
            }
            ASSERT_EQ(pixel_at(webp, x, y).a, margin ? 0 : 255) << y;
        }
    }

    const auto wide_jpg = dir / "wide.jpg";
    // Three bands with no alpha at quality 100; padded into JPEG, the margins must be black.
    save(to_vips(gradient(100, 50), 3), wide_jpg, VImage::option()->set("Q", 100));
    orvane::image_variant(wide_jpg, dir / "padded.jpg", read_recipe(shifted));
    // The picture fills rows 25 to 74; rows 0 to 23 and 80 to 99 lie in 8-row blocks holding no
    // picture rows, while rows 72 to 79 share a block with it.
    const auto black = stored_rgba(dir / "padded.jpg");
    // Rows in JPEG blocks of margin alone.
    for (int y : {0, 10, 23, 80, 90, 99})
        for (int x = 0; x < 100; ++x) {
            const Pixel p = pixel_at(black, x, y);
            // At most 1 allows for JPEG rounding.
            ASSERT_LE(std::max({p.r, p.g, p.b}), 1) << x << "," << y;
        }
    // At the gradient's right edge red is 255, kept inside the picture band.
    EXPECT_GT(pixel_at(black, 99, 50).r, 200);

    const auto jpg = dir / "tall.jpg";
    // A 99-wide picture in a 100 × 100 square leaves a single margin column, which falls on the
    // right.
    save(to_vips(gradient(99, 100), 3), jpg, VImage::option()->set("Q", 100));
    orvane::image_variant(jpg, dir / "tall.png", read_recipe(recipe(100, 100, "square", "pad")));
    const auto tall = stored_rgba(dir / "tall.png");
    for (int y = 0; y < 100; ++y) {
        // Even from a JPEG source with no alpha, the PNG margin is transparent.
        EXPECT_EQ(pixel_at(tall, 99, y).a, 0);
        EXPECT_EQ(pixel_at(tall, 0, y).a, 255);
    }
}

TEST(ImageVariant, CropCoversWithTheCentreOfThePicture)
{
    Scratch dir;
    const auto path = dir / "bands.png";
    // Red outer thirds around a white middle third, 300 × 100.
    save(to_vips(painted(300, 100,
                         [](int x, int) {
                             return x >= 100 && x < 200 ? Pixel{255, 255, 255, 255} : Pixel{255, 0, 0, 255};
                         })),
         path);
    // A 100 × 100 crop keeps exactly columns 100 to 199, all white.
    orvane::image_variant(path, dir / "centre.png", read_recipe(recipe(100, 100, "square", "crop")));
    const auto out = stored_rgba(dir / "centre.png");
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(pixel_at(out, x, y), (Pixel{255, 255, 255, 255}));

    // At 50 × 50 the cover scale is 0.5, so the source becomes 150 × 50 and the middle 50 columns
    // still come from the white third.
    orvane::image_variant(path, dir / "half.png", read_recipe(recipe(50, 50, "square", "crop")));
    const auto half = stored_rgba(dir / "half.png");
    EXPECT_EQ(pixel_at(half, 25, 25), (Pixel{255, 255, 255, 255}));
    EXPECT_LT(pixel_at(half, 0, 25).g, 255);  // the filter reaches past the region's edge
}

TEST(ImageVariant, ColourStepsInTheirOrder)
{
    Scratch dir;
    const auto path = dir / "flat.png";
    save(to_vips(painted(4, 4, [](int, int) { return Pixel{100, 150, 200, 255}; })), path);
    // Brightness scales each channel, while contrast and saturation move each channel away from
    // the mean luma; only in this order do the traced values end at 74, 173, 255.
    auto r = recipe(4, 4);
    r["brightness"] = 0.1;  // 110, 165, 220; mean luma 155
    r["contrast"] = 1.2;    // 101, 167, 233; luma 155
    r["saturation"] = 1.5;  // 74, 173, 255
    orvane::image_variant(path, dir / "out.png", read_recipe(r));
    // Blue clips at 255.
    EXPECT_EQ(pixel_at(stored_rgba(dir / "out.png"), 2, 2), (Pixel{74, 173, 255, 255}));
}

TEST(ImageVariant, GrainFollowsTheSeed)
{
    Scratch dir;
    const auto path = dir / "source.png";
    save(to_vips(gradient(64, 48)), path);
    auto r = recipe(64, 48);
    // The same seed twice, then a seed one higher, then no grain at all.
    r["grain"] = 1.5;
    orvane::image_variant(path, dir / "a.png", read_recipe(r));
    orvane::image_variant(path, dir / "b.png", read_recipe(r));
    r["seed"] = 123456790;
    orvane::image_variant(path, dir / "c.png", read_recipe(r));
    orvane::image_variant(path, dir / "plain.png", read_recipe(recipe(64, 48)));
    // Equal bytes for the same seed; any change of seed or grain changes the file.
    EXPECT_EQ(read_bytes(dir / "a.png"), read_bytes(dir / "b.png"));
    EXPECT_NE(read_bytes(dir / "a.png"), read_bytes(dir / "c.png"));
    EXPECT_NE(read_bytes(dir / "a.png"), read_bytes(dir / "plain.png"));
}

TEST(ImageVariant, MirrorFlipsLeftToRight)
{
    Scratch dir;
    const auto path = dir / "source.png";
    // Alpha 140, so the mirror must move alpha together with colour.
    save(to_vips(gradient(31, 9, 140)), path);
    auto r = recipe(31, 9);
    orvane::image_variant(path, dir / "plain.png", read_recipe(r));
    r["mirror"] = true;
    orvane::image_variant(path, dir / "mirror.png", read_recipe(r));
    // Column x of the mirror must equal column 30 - x of the plain output.
    const auto plain = stored_rgba(dir / "plain.png"), mirrored = stored_rgba(dir / "mirror.png");
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 31; ++x)
            ASSERT_EQ(pixel_at(mirrored, x, y), pixel_at(plain, 30 - x, y));
}

TEST(ImageVariant, SameSourceAndRecipeGiveTheSameBytes)
{
    Scratch dir;
    const auto path = dir / "source.jpg";
    save(to_vips(gradient(1500, 1000), 3), path);
    // A 1500 × 1000 JPEG cropped to a 1080 × 1920 portrait with every setting off its neutral
    // value.
    auto r = recipe(1080, 1920, "vertical", "crop");
    r["zoom"] = 1.017;
    r["x"] = 0.41;
    r["y"] = 0.62;
    r["brightness"] = -0.013;
    r["contrast"] = 1.011;
    r["saturation"] = 0.977;
    r["grain"] = 0.7;
    for (const char* suffix : {".jpg", ".png", ".webp"}) {
        orvane::image_variant(path, dir / (std::string("a") + suffix), read_recipe(r));
        orvane::image_variant(path, dir / (std::string("b") + suffix), read_recipe(r));
        // Two runs must give identical bytes in each format.
        EXPECT_EQ(read_bytes(dir / (std::string("a") + suffix)), read_bytes(dir / (std::string("b") + suffix)))
            << suffix;
    }
}

TEST(ImageVariant, OutputsCarryNothingButPixels)
{
    Scratch dir;
    // The source carries an ICC profile, XMP with a creator, orientation 3 and an EXIF make, all
    // confirmed present after saving.
    auto source = with_blob(to_vips(gradient(50, 40), 3), VIPS_META_ICC_NAME, image_fixtures::builtin_profile("p3"));
    source = with_blob(
        source, VIPS_META_XMP_NAME,
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' dc:creator='SECRETNAME'/></rdf:RDF></x:xmpmeta>");
    source.set(VIPS_META_ORIENTATION, 3);
    source.set("exif-ifd0-Make", "SECRETMAKE");
    const auto path = dir / "source.jpg";
    save(source, path);
    const auto loaded = header(path);
    ASSERT_GT(loaded.get_typeof(VIPS_META_EXIF_NAME), 0U);
    ASSERT_GT(loaded.get_typeof(VIPS_META_XMP_NAME), 0U);
    ASSERT_GT(loaded.get_typeof(VIPS_META_ICC_NAME), 0U);

    // .jpeg and the upper-case .PNG must behave like the others.
    for (const char* suffix : {".jpg", ".jpeg", ".png", ".webp", ".PNG"}) {
        const auto out = dir / (std::string("out") + suffix);
        orvane::image_variant(path, out, read_recipe(recipe(40, 40, "square", "pad")));
        const auto written = header(out);
        for (const char* field : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_ICC_NAME, VIPS_META_ORIENTATION})
            EXPECT_EQ(written.get_typeof(field), 0U) << suffix << " " << field;
        const std::string bytes = read_bytes(out);
        // The raw bytes must also lack these markers, the secret strings included.
        for (const char* mark : {"Exif", "SECRET", "adobe", "ICC_PROFILE", "ICCP", "iCCP", "pHYs", "tEXt", "JFIF"})
            EXPECT_EQ(bytes.find(mark), std::string::npos) << suffix << " " << mark;
    }
    // The PNG starts with IHDR and holds only header, image data and end chunks.
    EXPECT_EQ(image_fixtures::png_chunks(read_bytes(dir / "out.png")).front(), "IHDR");
    for (const auto& chunk : image_fixtures::png_chunks(read_bytes(dir / "out.png")))
        EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
}

// The quantisation of libjpeg's luminance table at quality 95, in the
// zig-zag order in which a file stores it.
std::vector<int> luminance_q95()
{
    // The standard luminance table in natural order.
    const int natural[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    std::vector<int> table;
    // Quality 95 scales each entry to 10 %, rounded and kept within 1 to 255: 16 gives (160 + 50)
    // / 100 = 2, and 121 gives 12.
    for (int i : zigzag)
        table.push_back(std::clamp((natural[i] * 10 + 50) / 100, 1, 255));
    return table;
}

TEST(ImageVariant, JpegIsQuality95WithoutChromaSubsamplingAndWebpIsLossless)
{
    Scratch dir;
    const auto path = dir / "source.png";
    // Alpha 128 everywhere, to check how JPEG flattens transparency.
    save(to_vips(gradient(40, 30, 128)), path);
    orvane::image_variant(path, dir / "out.jpg", read_recipe(recipe(40, 30)));
    const std::string jpeg = read_bytes(dir / "out.jpg");
    const auto dqt = jpeg.find("\xff\xdb");
    ASSERT_NE(dqt, std::string::npos);
    std::vector<int> table;
    for (int i = 0; i < 64; ++i)
        table.push_back(static_cast<unsigned char>(jpeg[dqt + 5 + i]));
    EXPECT_EQ(table, luminance_q95());
    const auto sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // Byte 9 of a baseline frame header is the component count; three components means colour.
    ASSERT_EQ(jpeg[sof + 9], 3);
    // Each component's sampling byte, 3 bytes apart from byte 11 on, must be 0x11, full resolution
    // in every channel.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 11 + c * 3]), 0x11) << "component " << c;

    // Over black by alpha: 128 of 255.
    const Pixel p = pixel_at(stored_rgba(dir / "out.jpg"), 20, 15);
    const Pixel s = pixel_at(stored_rgba(path), 20, 15);
    // With alpha 128, a channel of 200 gives 200 * 128 / 255 = 100, within 3.
    EXPECT_NEAR(p.r, s.r * 128 / 255, 3);
    EXPECT_NEAR(p.g, s.g * 128 / 255, 3);
    EXPECT_NEAR(p.b, s.b * 128 / 255, 3);

    orvane::image_variant(path, dir / "out.webp", read_recipe(recipe(40, 30)));
    orvane::image_variant(path, dir / "out.png", read_recipe(recipe(40, 30)));
    const std::string webp = read_bytes(dir / "out.webp");
    // VP8L marks lossless WebP, whose pixels must match the PNG's exactly.
    EXPECT_NE(webp.find("VP8L"), std::string::npos);
    EXPECT_TRUE(same_pixels(stored_rgba(dir / "out.webp"), stored_rgba(dir / "out.png")));
}

TEST(ImageVariant, AnExistingOutputIsNeverReplaced)
{
    Scratch dir;
    const auto path = dir / "source.png";
    save(to_vips(gradient(8, 8)), path);
    {
        std::ofstream(dir / "taken.png") << "keep";
    }
    // An OsError is thrown and the earlier contents stay.
    EXPECT_THROW(orvane::image_variant(path, dir / "taken.png", read_recipe(recipe(8, 8))), orvane::OsError);
    EXPECT_EQ(read_bytes(dir / "taken.png"), "keep");
}

TEST(ImageVariant, UnreadableSourcesFailAsTheDecoderSays)
{
    Scratch dir;
    {
        std::ofstream(dir / "text.png") << "not a picture";
    }
    // Contents that are no picture and a missing file both fail with libvips's own error.
    EXPECT_THROW(orvane::image_variant(dir / "text.png", dir / "a.png", read_recipe(recipe(8, 8))), vips::VError);
    EXPECT_THROW(orvane::image_variant(dir / "missing.png", dir / "b.png", read_recipe(recipe(8, 8))), vips::VError);

    // Brackets in the name must not be read as libvips load options, where shrink=2 would halve
    // the width to 8.
    const auto path = dir / "source[shrink=2].jpg";
    save(to_vips(gradient(16, 8), 3), path);
    orvane::image_variant(path, dir / "c.png", read_recipe(recipe(16, 8)));
    EXPECT_EQ(header(dir / "c.png").width(), 16);
}

TEST(OpenImage, FromADescriptorTheWholeFileIsReadAndTheNameNeverAgain)
{
    Scratch dir;
    const auto path = dir / "photo.png";
    save(to_vips(gradient(12, 7)), path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char skipped[100];
    // The descriptor is first moved 100 bytes in.
    ASSERT_EQ(::read(fd, skipped, sizeof skipped), 100);
    // open_image must still read from the start, since the pixels equal the whole 12 × 7 gradient.
    const VImage image = orvane::open_image(fd);
    ::close(fd);
    // Another picture under the name changes nothing of the open one.
    save(to_vips(gradient(30, 20, 128)), dir / "other.png");
    // The name now points to a 30 × 20 picture, which must not reach the open image.
    std::filesystem::rename(dir / "other.png", path);
    EXPECT_TRUE(same_pixels(orvane::oriented_rgba(image), gradient(12, 7)));
}

TEST(OpenImage, PathsThatHoldNoRegularFileFailAsUndecodableWithoutWaiting)
{
    Scratch dir;
    std::filesystem::create_directory(dir / "folder.png");
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    EXPECT_THROW(orvane::open_image(dir / "folder.png"), vips::VError);
    // Opening a FIFO for reading would block with no writer; the call must fail at once instead.
    EXPECT_THROW(orvane::open_image(dir / "fifo.png"), vips::VError);
}

TEST(ImageVariant, PicturesOverTwiceTheLimitAreRefusedBeforeDecoding)
{
    Scratch dir;
    const auto path = dir / "huge.jpg";
    // 10000 × 8001 is 80,010,000 pixels, just over twice 40 Mpx.
    save(VImage::black(10000, 8001).cast(VIPS_FORMAT_UCHAR), path);
    EXPECT_EQ(media_error_of([&] { orvane::open_image(path); }), "Image invalide ou trop grande.");
    EXPECT_EQ(media_error_of([&] { orvane::image_variant(path, dir / "out.png", read_recipe(recipe(8, 8))); }),
              "Image invalide ou trop grande.");
    // Nothing is written when the source is refused.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

}  // namespace
