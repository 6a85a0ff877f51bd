#pragma once
// The EXIF Orientation tag brought into the pixels.

#include <vips/vips8>

namespace orvane {

// The value of the picture's Orientation tag, 1 when it has none.
int exif_orientation(const vips::VImage& image);

// Flips and turns `image` so that it shows as the tag `orientation` says:
// 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter turn clockwise,
// 7 transverse, 8 quarter turn anticlockwise; any other value changes nothing.
vips::VImage apply_orientation(const vips::VImage& image, int orientation);

}  // namespace orvane
