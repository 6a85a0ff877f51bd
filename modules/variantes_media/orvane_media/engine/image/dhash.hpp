#pragma once
// 64-bit difference hashes: bit y × 8 + x is set when, in the picture reduced
// to 9 × 8 grey pixels, pixel (x, y) is brighter than pixel (x + 1, y).

#include "orvane_media/engine/image/rgba_image.hpp"

#include <cstdint>
#include <string>

namespace orvane {

// Rec. 601 grey, alpha ignored, reduced with Lanczos unless already 9 × 8.
std::uint64_t dhash(const RgbaImage& picture);

// From 72 grey bytes, 9 × 8, row after row.
std::uint64_t dhash_grey(const std::uint8_t* grey);

// 16 lowercase hexadecimal digits.
std::string dhash_hex(std::uint64_t hash);

// The number of differing bits, 0 to 64.
int hamming_distance(std::uint64_t a, std::uint64_t b);

}  // namespace orvane
