#pragma once
// A decoded photo as the viewer sees it: upright, in sRGB, as 8-bit RGBA.

#include "orvane_media/engine/image/rgba_image.hpp"

#include <vips/vips8>

namespace orvane {

// Applies the EXIF orientation, then converts to RGBA: through the embedded
// ICC profile to sRGB (perceptual intent) when the picture has one, else by
// the plain mode conversion (grey replicated, no alpha made opaque).
// A profile that is damaged, does not fit the pixels or cannot be applied
// raises MediaError; decoding errors pass through as they are.
RgbaImage oriented_rgba(const vips::VImage& decoded);

// The pixels as stored, by the plain mode conversion alone: no orientation,
// no profile.
RgbaImage stored_rgba(const vips::VImage& decoded);

}  // namespace orvane
