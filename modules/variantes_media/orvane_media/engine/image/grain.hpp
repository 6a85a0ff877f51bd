#pragma once
// The grain of a variant: a 128 × 128 grey tile of seeded noise, stretched to
// the picture's size whatever that size is.

#include <cstdint>
#include <vector>

namespace orvane {

inline constexpr int kGrainTile = 128;

// kGrainTile² numbers below 256 from a fresh generator seeded with `seed`,
// row after row.
std::vector<std::uint8_t> grain_tile(std::uint64_t seed);

// The tile resampled bilinearly to `width` by `height`.
std::vector<std::uint8_t> grain_noise(std::uint64_t seed, int width, int height);

}  // namespace orvane
