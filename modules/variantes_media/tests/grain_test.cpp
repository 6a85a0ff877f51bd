/*
 * Pins grain generation to SeededRandom: grain_tile holds the generator's first 128 × 128
 * below_256 draws in order, grain_noise at that size is the tile, and the same seed and size give
 * the same noise.
 */
#include "orvane_media/engine/image/grain.hpp"

#include "orvane_media/engine/system/seeded_random.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Grain, TileIsTheGeneratorsFirstDrawsRowByRow)
{
    const std::uint64_t seed = 0xABCDEF0123456ULL;
    const auto tile = orvane::grain_tile(seed);
    ASSERT_EQ(tile.size(), 128U * 128U);
    orvane::SeededRandom random(seed);
    for (auto value : tile)
        ASSERT_EQ(value, random.below_256());
}

TEST(Grain, NoiseAtTheTileSizeIsTheTile)
{
    EXPECT_EQ(orvane::grain_noise(7, 128, 128), orvane::grain_tile(7));
}

TEST(Grain, SameSeedSameNoiseOtherSeedOtherNoise)
{
    const auto a = orvane::grain_noise(42, 333, 201);
    ASSERT_EQ(a.size(), 333U * 201U);
    EXPECT_EQ(a, orvane::grain_noise(42, 333, 201));
    EXPECT_NE(a, orvane::grain_noise(43, 333, 201));
    // The length is width times height: 64 × 2 gives 128.
    EXPECT_EQ(orvane::grain_noise(42, 64, 2).size(), 128U);
}

}  // namespace
