#pragma once
// The colour steps of a variant. Each blends the picture's RGB part with a
// degenerate picture d: every channel becomes d + f × (value − d), computed in
// doubles, limited to 0..255 and rounded to the nearest integer (halves up).
// Alpha is never touched.

#include "orvane_media/engine/image/rgba_image.hpp"

#include <cstdint>
#include <vector>

namespace orvane {

// ITU-R 601 luma, R × 0.299 + G × 0.587 + B × 0.114, rounded (halves up).
int luma(int r, int g, int b);

// The mean luma of every pixel, rounded to the nearest integer, ties to even.
int mean_luma(const RgbaImage& image);

// d is black.
void blend_brightness(RgbaImage& image, double factor);
// d is a uniform grey at the picture's mean luma.
void blend_contrast(RgbaImage& image, double factor);
// d is each pixel's own luma in all three channels.
void blend_saturation(RgbaImage& image, double factor);
// The picture itself is d and the grey `noise` (one byte per pixel, the
// picture's size, replicated into R, G and B) is the other picture.
void blend_noise(RgbaImage& image, const std::vector<std::uint8_t>& noise, double factor);

}  // namespace orvane
