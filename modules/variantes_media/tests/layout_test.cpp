/*
 * Tests the image layout arithmetic. zoom_window picks the integer window for a zoom factor and a
 * corner position. place maps a source size onto a target size in three modes: "original", "pad"
 * (fit inside and centre) and "crop" (cover and centre). It returns a floating-point source
 * rectangle and an integer target rectangle.
 */
#include "orvane_media/engine/image/layout.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::place;
using orvane::zoom_window;

// The window is the size divided by zoom, rounded with ties to even, and at least one pixel. Left
// and top are the spare pixels times x and y, rounded. For example, 1000×800 at 1.018 gives
// 982×786; the spare 18×14 times 0.35 and 0.65 gives 6.3 → 6 and 9.1 → 9.
TEST(Layout, ZoomWindowRoundsTiesToEvenAndKeepsOnePixel)
{
    struct Case {
        int w, h;
        double zoom, x, y;
        int left, top, cw, ch;
    };
    const Case cases[] = {
        {101, 50, 1.01, 0.5, 0.5, 0, 0, 100, 50},  // 101 / 1.01 = 100, corner 0.5 → 0
        {103, 50, 1.01, 0.5, 0.5, 0, 0, 102, 50}, {1000, 800, 1.018, 0.35, 0.65, 6, 9, 982, 786},
        {1, 1, 1.035, 0.65, 0.35, 0, 0, 1, 1},    {2000, 3000, 1.035, 1.0, 0.0, 68, 0, 1932, 2899},
    };
    for (const auto& c : cases) {
        const auto window = zoom_window(c.w, c.h, c.zoom, c.x, c.y);
        EXPECT_EQ(window.width, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(window.height, c.ch) << c.w << "x" << c.h;
        EXPECT_EQ(window.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(window.top, c.top) << c.w << "x" << c.h;
    }
}

// "original" ignores the aspect ratio: the whole 6000×4000 source maps onto the full 4096×2731
// target.
TEST(Layout, OriginalStretchesTheWholePicture)
{
    const auto p = place(6000, 4000, 4096, 2731, "original", "pad");
    EXPECT_EQ(p.source.left, 0.0);
    EXPECT_EQ(p.source.right, 6000.0);
    EXPECT_EQ(p.source.bottom, 4000.0);
    EXPECT_EQ(p.target.width, 4096);
    EXPECT_EQ(p.target.height, 2731);
}

// The picture is scaled to fit, rounded, and kept at least one pixel thick. The spare is split
// with the smaller half above or left. For example, 1000×997 in 1000×1000 leaves 3 rows: 1 above
// and 2 below.
TEST(Layout, PadCentresWithTheOddPixelRightOrBelow)
{
    struct Case {
        int w, h, tw, th;
        int left, top, iw, ih;
    };
    const Case cases[] = {
        {1000, 500, 1000, 1000, 0, 250, 1000, 500},
        {999, 1000, 1000, 1000, 0, 0, 999, 1000},
        {1000, 999, 1000, 1000, 0, 0, 1000, 999},
        {1000, 997, 1000, 1000, 0, 1, 1000, 997},
        {4000, 3000, 2250, 4000, 0, 1156, 2250, 1688},  // 3000 / 4000 × 2250 = 1687.5 → 1688
        {500, 500, 18, 32, 0, 7, 18, 18},
        {30, 10, 10, 10, 0, 3, 10, 3},        // 3.33 → 3
        {10000, 1, 100, 100, 0, 49, 100, 1},  // a sliver keeps one row
    };
    for (const auto& c : cases) {
        const auto p = place(c.w, c.h, c.tw, c.th, "square", "pad");
        EXPECT_EQ(p.target.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(p.target.top, c.top) << c.w << "x" << c.h;
        EXPECT_EQ(p.target.width, c.iw) << c.w << "x" << c.h;
        EXPECT_EQ(p.target.height, c.ih) << c.w << "x" << c.h;
        // In pad mode the source rectangle stays the whole picture.
        EXPECT_EQ(p.source.right, static_cast<double>(c.w));
    }
}

// The source region has the target's aspect, centred, and kept in doubles, so a width of 301 gives
// 100.5 to 200.5 rather than a rounded edge.
TEST(Layout, CropCoversWithTheCentredRegionInFloatingPoint)
{
    auto wide = place(300, 100, 100, 100, "square", "crop");
    EXPECT_EQ(wide.source.left, 100.0);
    EXPECT_EQ(wide.source.right, 200.0);
    EXPECT_EQ(wide.source.top, 0.0);
    EXPECT_EQ(wide.source.bottom, 100.0);

    auto odd = place(301, 100, 100, 100, "square", "crop");
    EXPECT_EQ(odd.source.left, 100.5);
    EXPECT_EQ(odd.source.right, 200.5);

    // For 100×300 into 9:16 the region is 100 wide and 100×16/9 ≈ 177.8 tall, with (300 − 177.8)/2
    // above it. The target stays exactly 9×16.
    auto tall = place(100, 300, 9, 16, "vertical", "crop");
    const double rh = 100.0 * 16 / 9;
    EXPECT_DOUBLE_EQ(tall.source.top, (300 - rh) / 2);
    EXPECT_DOUBLE_EQ(tall.source.bottom - tall.source.top, rh);
    EXPECT_EQ(tall.source.left, 0.0);
    EXPECT_EQ(tall.target.width, 9);
    EXPECT_EQ(tall.target.height, 16);

    // 900×1600 already has the 9:16 shape of 1080×1920, so the whole picture is kept.
    auto same = place(900, 1600, 1080, 1920, "vertical", "crop");
    EXPECT_EQ(same.source.left, 0.0);
    EXPECT_EQ(same.source.bottom, 1600.0);
}

}  // namespace
