/*
 * Reads the EXIF orientation that libvips recorded and undoes it with libvips flips and rotations,
 * so the result shows upright.
 */
#include "orvane_media/engine/image/orientation.hpp"

namespace orvane {

int exif_orientation(const vips::VImage& image)
{
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0)
        return 1;
    return image.get_int(VIPS_META_ORIENTATION);
}

vips::VImage apply_orientation(const vips::VImage& image, int orientation)
{
    switch (orientation) {
    case 2: return image.flip(VIPS_DIRECTION_HORIZONTAL);
    case 3: return image.rot(VIPS_ANGLE_D180);
    case 4: return image.flip(VIPS_DIRECTION_VERTICAL);
    // libvips turns 90 degrees clockwise; a turn followed by a horizontal flip gives the transpose
    // (5) and the transverse (7).
    case 5: return image.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);
    case 6: return image.rot(VIPS_ANGLE_D90);
    case 7: return image.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL);
    case 8: return image.rot(VIPS_ANGLE_D270);
    default: return image;
    }
}

}  // namespace orvane
