/*
 * Tests the RGBA and grey resamplers by their properties and against a Lanczos-3 filter computed
 * in doubles. noise_picture makes seeded random pictures, and resampled turns a source box into a
 * full target image. reference_weights gives, for each output pixel on one axis, its source taps
 * and normalised weights, so a test can rebuild an expected value as a product of the two axes.
 * The checks cover exact copies, uniform colour, agreement and repeatability on a large picture,
 * alpha that does not bleed, and known bilinear grey values.
 */
#include "orvane_media/engine/image/resample.hpp"

#include "support/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using image_fixtures::painted;
using image_fixtures::Pixel;
using image_fixtures::pixel_at;
using orvane::Filter;

// The seeded mt19937 makes each seed give the same picture. Each pixel draws four bytes in r, g,
// b, a order, and alpha is set to 255 when translucent is false.
orvane::RgbaImage noise_picture(int width, int height, bool translucent, unsigned seed)
{
    std::mt19937 random(seed);
    return painted(width, height, [&](int, int) {
        auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xff); };
        const std::uint8_t r = byte(), g = byte(), b = byte(), a = byte();
        return Pixel{r, g, b, translucent ? a : std::uint8_t{255}};
    });
}

// Resamples the source box with Lanczos-3 and writes the whole width x height target from its
// origin.
orvane::RgbaImage resampled(const orvane::RgbaImage& source, orvane::SourceBox box, int width, int height)
{
    orvane::RgbaImage target(width, height);
    orvane::resample_rgba(orvane::view_of(source), box, Filter::lanczos3, target, 0, 0, width, height);
    return target;
}

// The filter written out directly in doubles, one axis's weights at a time.
std::vector<std::vector<std::pair<int, double>>> reference_weights(int size, double b0, double b1, int out)
{
    // Scale is source units per output pixel. When shrinking, stretch widens the kernel so that it
    // covers 3 * stretch source pixels. For example, a box from 0 to 4 over 2 outputs gives scale
    // 2, stretch 2 and a first centre at 1.0.
    const double scale = (b1 - b0) / out, stretch = std::max(scale, 1.0), radius = 3 * stretch;
    std::vector<std::vector<std::pair<int, double>>> all(out);
    for (int i = 0; i < out; ++i) {
        const double centre = b0 + (i + 0.5) * scale;
        double sum = 0;
        for (int j = 0; j < size; ++j) {
            // The distance from source centre j + 0.5 to the output centre, in kernel units. With
            // the example above, source pixel 0 gives t = 0.25.
            const double t = std::fabs(j + 0.5 - centre) / stretch;
            if (t >= 3)
                continue;
            const double px = std::numbers::pi * t;
            // At t = 0 the Lanczos formula is 0/0, so its limit of 1 is used.
            const double w = t == 0 ? 1.0 : 3 * std::sin(px) * std::sin(px / 3) / (px * px);
            all[i].push_back({j, w});
            sum += w;
        }
        // Normalising makes the taps of each output pixel sum to one, whatever the box edges cut
        // off.
        for (auto& [j, w] : all[i])
            w /= sum;
        (void)radius;
    }
    return all;
}

TEST(Resample, SameSizeWholeBoxIsAnExactCopyEvenUnderTransparency)
{
    const auto source = noise_picture(37, 23, true, 1);
    const auto copy = resampled(source, {0, 0, 37, 23}, 37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(pixel_at(copy, x, y), pixel_at(source, x, y)) << x << "," << y;

    // A 20x10 target on a 20x10 whole-pixel box has scale 1, so each output must be the source
    // pixel offset by (5, 3).
    const auto part = resampled(source, {5, 3, 25, 13}, 20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(pixel_at(part, x, y), pixel_at(source, x + 5, y + 3));
}

TEST(Resample, UniformPicturesStayUniform)
{
    const auto source = painted(61, 43, [](int, int) { return Pixel{10, 200, 30, 255}; });
    // The sizes enlarge, shrink to a single pixel, and keep the width while shrinking the height.
    // Normalised weights must return the exact colour despite the negative lobes.
    for (auto [w, h] : {std::pair{16, 9}, std::pair{100, 70}, std::pair{1, 1}, std::pair{61, 5}}) {
        const auto out = resampled(source, {0, 0, 61, 43}, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(pixel_at(out, x, y), (Pixel{10, 200, 30, 255})) << w << "x" << h;
    }
}

TEST(Resample, MatchesTheFilterWrittenOutOnSeveralThreads)
{
    // Large enough to be split over threads; a fractional box exercises the
    // region edges of a cover layout.
    const auto source = noise_picture(900, 700, false, 2);
    // The source is opaque, so the reference can ignore alpha.
    const orvane::SourceBox box{10.25, 3.5, 890.75, 690.0};
    const int w = 611, h = 397;
    const auto out = resampled(source, box, w, h);
    const auto wx = reference_weights(900, box.left, box.right, w);
    const auto wy = reference_weights(700, box.top, box.bottom, h);
    int worst = 0;
    // Every seventh row is checked, which keeps the double-precision reference affordable.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (auto [j, b] : wy[y])
                    for (auto [i, a] : wx[x])
                        v += a * b * source.row(j)[i * 4 + c];
                // Lanczos lobes can overshoot, so the reference is clamped to 0..255 before
                // rounding, like a byte output.
                const int expected = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
                worst = std::max(worst, std::abs(expected - out.row(y)[x * 4 + c]));
            }
    EXPECT_LE(worst, 1);
    // A second run must give byte-identical output, so the split over threads does not change the
    // result.
    EXPECT_EQ(std::vector(out.data(), out.data() + out.size()), [&] {
        auto again = resampled(source, box, w, h);
        return std::vector(again.data(), again.data() + again.size());
    }());
}

TEST(Resample, TransparentColoursDoNotBleed)
{
    // The left half is fully transparent red and the right half opaque green.
    const auto source = painted(40, 10, [](int x, int) {
        return x < 20 ? Pixel{255, 0, 0, 0} : Pixel{0, 255, 0, 255};
    });
    for (auto [w, h] : {std::pair{13, 5}, std::pair{97, 23}}) {
        const auto out = resampled(source, {0, 0, 40, 10}, w, h);
        bool seen_opaque = false, seen_clear = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Pixel p = pixel_at(out, x, y);
                // Clear pixels must be all zero, and every other pixel pure green. This shows that
                // the red of the transparent pixels adds nothing to the colour.
                if (p.a == 0) {
                    seen_clear = true;
                    ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
                } else {
                    ASSERT_EQ(p.r, 0) << x << "," << y;
                    ASSERT_EQ(p.g, 255) << x << "," << y;
                    seen_opaque = seen_opaque || p.a == 255;
                }
            }
        EXPECT_TRUE(seen_opaque && seen_clear);
    }
}

TEST(Resample, BilinearGreyUpAndDownWithAWidenedSupport)
{
    const std::uint8_t two[] = {0, 255};
    // The output centres fall at 0.25, 0.75, 1.25 and 1.75. At 0.75 the weights are 0.75 on 0 and
    // 0.25 on 255, giving 63.75, which rounds to 64. By symmetry the next pixel is 191.
    EXPECT_EQ(orvane::resample_grey(two, 2, 1, 4, 1, Filter::bilinear), (std::vector<std::uint8_t>{0, 64, 191, 255}));
    const std::uint8_t four[] = {0, 0, 255, 255};
    // Shrinking by 2 widens the triangle to a radius of two pixels. The first centre at 1.0 weighs
    // the pixels 0.75, 0.75, 0.25 and 0, so it gives 255 * 0.25 / 1.75 = 36.4, which rounds to 36.
    // Symmetrically the second gives 218.6, which rounds to 219.
    EXPECT_EQ(orvane::resample_grey(four, 4, 1, 2, 1, Filter::bilinear), (std::vector<std::uint8_t>{36, 219}));
    const std::uint8_t column[] = {0, 0, 255, 255};
    // The same values along the vertical axis.
    EXPECT_EQ(orvane::resample_grey(column, 1, 4, 1, 2, Filter::bilinear), (std::vector<std::uint8_t>{36, 219}));
}

}  // namespace
