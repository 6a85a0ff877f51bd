#pragma once
// Separable resampling by convolution. Output pixel i of an axis covers the
// source interval [b0 + i·s, b0 + (i + 1)·s) with s = source span / output
// size; the filter is centred there and, when the picture shrinks, stretched
// by s so that every source pixel contributes. Weights are renormalised where
// the filter leaves the picture. RGBA is filtered with its colours weighted by
// alpha, so transparent pixels never bleed into visible ones.

#include "orvane_media/engine/image/rgba_image.hpp"

#include <cstdint>
#include <vector>

namespace orvane {

enum class Filter {
    lanczos3,  // three-lobe Lanczos, radius 3
    bilinear,  // triangle, radius 1
};

// A region of the source in pixel units; the edges need not be whole numbers.
struct SourceBox {
    double left;
    double top;
    double right;
    double bottom;
};

// Resamples `box` of `source` to `width` by `height` pixels written into
// `target` with their top-left corner at (x, y).
void resample_rgba(const RgbaView& source, SourceBox box, Filter filter, RgbaImage& target, int x, int y, int width,
                   int height);

// The same for a grey picture of one byte per pixel, rows packed.
std::vector<std::uint8_t> resample_grey(const std::uint8_t* source, int source_width, int source_height, int width,
                                        int height, Filter filter);

}  // namespace orvane
