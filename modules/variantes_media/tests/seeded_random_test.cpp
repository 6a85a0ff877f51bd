#include "orvane_media/engine/system/seeded_random.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SeededRandom, MatchesTheReferenceInitByArrayOutputs)
{
    // The reference implementation's published first outputs for this key.
    orvane::SeededRandom rng(std::vector<std::uint32_t>{0x123, 0x234, 0x345, 0x456});
    const std::uint32_t expected[] = {1067595299U, 955945823U, 477289528U, 4107218783U, 4228976476U};
    for (auto value : expected)
        EXPECT_EQ(rng.next_u32(), value);
}

TEST(SeededRandom, SeedWordsLeastSignificantFirst)
{
    orvane::SeededRandom from_seed((std::uint64_t{0x456} << 32) | 0x123);
    orvane::SeededRandom from_key(std::vector<std::uint32_t>{0x123, 0x456});
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(from_seed.next_u32(), from_key.next_u32());

    // Zero is one word, not an empty key; a small seed uses one word only.
    orvane::SeededRandom zero(0);
    orvane::SeededRandom zero_key(std::vector<std::uint32_t>{0});
    EXPECT_EQ(zero.next_u32(), zero_key.next_u32());
    orvane::SeededRandom small(7);
    orvane::SeededRandom two_words(std::vector<std::uint32_t>{7, 0});
    EXPECT_NE(small.next_u32(), two_words.next_u32());
}

TEST(SeededRandom, UniformAndBelow256StayInRange)
{
    orvane::SeededRandom a(42), b(42);
    for (int i = 0; i < 10000; ++i) {
        double u = a.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        std::uint32_t hi = b.next_u32() >> 5, lo = b.next_u32() >> 6;
        ASSERT_EQ(u, (hi * 67108864.0 + lo) / 9007199254740992.0);
    }
    orvane::SeededRandom c(5);
    for (int i = 0; i < 10000; ++i) {
        int v = c.below_256();
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 256);
    }
}

}  // namespace
