// The turn and widening of plain 8-bit pictures done in one pass: every EXIF
// orientation, every plain band count, on a picture larger than one tile
// (PNG keeps a grey picture losslessly; the orientation is set on it as read).

#include "orvane_media/engine/image/oriented_rgba.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "support/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using image_fixtures::Pixel;
using image_fixtures::stored_of;

TEST(OrientedRgbaTiles, EveryOrientationAndBandCountAcrossTiles)
{
    image_fixtures::Scratch dir;
    const int w = 150, h = 70;
    const auto source = image_fixtures::painted(w, h, [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(x ^ y),
                     static_cast<std::uint8_t>(x + y)};
    });
    for (int bands = 1; bands <= 4; ++bands) {
        const bool grey = bands < 3, alpha = bands % 2 == 0;
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const auto path = dir / ("o" + std::to_string(orientation) + "-" + std::to_string(bands) + ".png");
            image_fixtures::save(image_fixtures::to_vips(source, bands), path);
            auto picture = orvane::open_image(path).copy();
            picture.set(VIPS_META_ORIENTATION, orientation);
            const auto shown = orvane::oriented_rgba(picture);
            const bool turned = orientation >= 5;
            ASSERT_EQ(shown.width(), turned ? h : w);
            ASSERT_EQ(shown.height(), turned ? w : h);
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const auto [sx, sy] = stored_of(orientation, x, y, w, h);
                    const Pixel s = image_fixtures::pixel_at(source, sx, sy);
                    const Pixel expected{s.r, grey ? s.r : s.g, grey ? s.r : s.b, alpha ? s.a : std::uint8_t{255}};
                    ASSERT_EQ(image_fixtures::pixel_at(shown, x, y), expected)
                        << "orientation " << orientation << ", " << bands << " bands, at " << x << "," << y;
                }
        }
    }
}

}  // namespace
