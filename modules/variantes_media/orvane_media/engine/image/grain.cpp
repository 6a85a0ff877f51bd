/*
 * Builds grain from a seeded 128 × 128 tile of random bytes and resamples that tile bilinearly to
 * the requested size, so one seed gives the same texture at any picture size.
 */
#include "orvane_media/engine/image/grain.hpp"

#include "orvane_media/engine/image/resample.hpp"
#include "orvane_media/engine/system/seeded_random.hpp"

namespace orvane {

std::vector<std::uint8_t> grain_tile(std::uint64_t seed)
{
    SeededRandom random(seed);
    std::vector<std::uint8_t> tile(kGrainTile * kGrainTile);
    for (auto& value : tile)
        value = static_cast<std::uint8_t>(random.below_256());
    return tile;
}

std::vector<std::uint8_t> grain_noise(std::uint64_t seed, int width, int height)
{
    const auto tile = grain_tile(seed);
    return resample_grey(tile.data(), kGrainTile, kGrainTile, width, height, Filter::bilinear);
}

}  // namespace orvane
