/*
 * Tests the per-pixel image blends on one-row images built with row_of, checking exact channel
 * values. Rec.601 luma, its mean, and the scaling of brightness, contrast, saturation and noise
 * all round to the nearest integer, clip to 0..255 and leave alpha as it was.
 */
#include "orvane_media/engine/image/blend.hpp"

#include "support/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using image_fixtures::painted;
using image_fixtures::Pixel;
using image_fixtures::pixel_at;

orvane::RgbaImage row_of(const std::vector<Pixel>& pixels)
{
    return painted(static_cast<int>(pixels.size()), 1, [&](int x, int) { return pixels[x]; });
}

std::vector<Pixel> pixels_of(const orvane::RgbaImage& image)
{
    std::vector<Pixel> out;
    for (int x = 0; x < image.width(); ++x)
        out.push_back(pixel_at(image, x, 0));
    return out;
}

// Weights 0.299, 0.587 and 0.114, rounded. For example, 200·0.299 + 100·0.587 + 50·0.114 = 124.2,
// which gives 124.
TEST(Blend, LumaUsesTheRec601Weights)
{
    EXPECT_EQ(orvane::luma(255, 0, 0), 76);
    EXPECT_EQ(orvane::luma(0, 255, 0), 150);
    EXPECT_EQ(orvane::luma(0, 0, 255), 29);
    EXPECT_EQ(orvane::luma(255, 255, 255), 255);
    EXPECT_EQ(orvane::luma(200, 100, 50), 124);
}

// 1.5 gives 2, and 2.5 gives 2. In the third row, 10/3 gives 3. Alpha plays no part.
TEST(Blend, MeanLumaRoundsTiesToEven)
{
    EXPECT_EQ(orvane::mean_luma(row_of({{1, 1, 1, 0}, {2, 2, 2, 0}})), 2);
    EXPECT_EQ(orvane::mean_luma(row_of({{2, 2, 2, 9}, {3, 3, 3, 9}})), 2);
    EXPECT_EQ(orvane::mean_luma(row_of({{0, 0, 0, 0}, {0, 0, 0, 0}, {10, 10, 10, 0}})), 3);
}

TEST(Blend, BrightnessScalesTowardsBlackAndClips)
{
    auto image = row_of({{100, 200, 250, 7}, {10, 0, 255, 0}});
    // 250 × 1.1 = 275 clips to 255. For the darker pixel, 11 × 0.95 = 10.45 gives 10.
    orvane::blend_brightness(image, 1.1);
    EXPECT_EQ(pixels_of(image), (std::vector<Pixel>{{110, 220, 255, 7}, {11, 0, 255, 0}}));

    auto darker = row_of({{20, 11, 200, 255}});
    orvane::blend_brightness(darker, 0.95);
    EXPECT_EQ(pixels_of(darker), (std::vector<Pixel>{{19, 10, 190, 255}}));
}

TEST(Blend, ContrastPivotsOnTheMeanLumaOfEveryPixel)
{
    auto image = row_of({{100, 100, 100, 255}, {200, 200, 200, 0}});  // mean 150, alpha ignored
    // With mean 150 and factor 1.1, 150 + (100 − 150) × 1.1 = 95 and 200 gives 205. With 0.5, the
    // values are 125 and 175.
    orvane::blend_contrast(image, 1.1);
    EXPECT_EQ(pixels_of(image), (std::vector<Pixel>{{95, 95, 95, 255}, {205, 205, 205, 0}}));

    auto softer = row_of({{100, 100, 100, 255}, {200, 200, 200, 255}});
    orvane::blend_contrast(softer, 0.5);
    EXPECT_EQ(pixels_of(softer), (std::vector<Pixel>{{125, 125, 125, 255}, {175, 175, 175, 255}}));
}

TEST(Blend, SaturationMovesAwayFromEachPixelsGrey)
{
    auto image = row_of({{200, 100, 50, 1}});  // luma 124
    // 124 + (200 − 124) × 1.5 = 238, then 88 and 13. Factor 0 makes the pixel its grey, 124.
    orvane::blend_saturation(image, 1.5);
    EXPECT_EQ(pixels_of(image), (std::vector<Pixel>{{238, 88, 13, 1}}));

    auto grey = row_of({{200, 100, 50, 1}});
    orvane::blend_saturation(grey, 0.0);
    EXPECT_EQ(pixels_of(grey), (std::vector<Pixel>{{124, 124, 124, 1}}));
}

TEST(Blend, FactorOneLeavesThePictureUnchanged)
{
    auto image = painted(17, 5, [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 50), 77, 128};
    });
    auto copy = painted(17, 5, [&](int x, int y) { return pixel_at(image, x, y); });
    orvane::blend_brightness(image, 1.0);
    orvane::blend_contrast(image, 1.0);
    orvane::blend_saturation(image, 1.0);
    orvane::blend_noise(image, std::vector<std::uint8_t>(17 * 5, 3), 0.0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(pixel_at(image, x, y), pixel_at(copy, x, y));
}

TEST(Blend, NoiseBlendsEachChannelTowardsTheGreyNoise)
{
    auto image = row_of({{100, 0, 255, 3}, {50, 50, 50, 4}});
    // There is one noise value per pixel. 100 + (201 − 100) × 0.5 = 150.5 gives 151, and 0 gives
    // 100.5 → 101, so these halves round up. With noise 0, 50 gives 25.
    orvane::blend_noise(image, {201, 0}, 0.5);
    EXPECT_EQ(pixels_of(image), (std::vector<Pixel>{{151, 101, 228, 3}, {25, 25, 25, 4}}));
}

}  // namespace
