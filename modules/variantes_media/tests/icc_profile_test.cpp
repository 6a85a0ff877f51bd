/*
 * Checks that icc_profile_is_sound accepts whole built-in profiles, even with bytes after them,
 * and rejects empty input, a profile cut short of its declared size, a wrong signature at byte 36,
 * and tag tables that are oversized, point past the end or are empty.
 */
#include "orvane_media/engine/image/icc_profile.hpp"

#include "support/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

bool sound(const std::string& profile)
{
    // Passes the string's bytes and its length, so zero bytes inside the profile are counted too.
    return orvane::icc_profile_is_sound(profile.data(), profile.size());
}

TEST(IccProfile, SoundProfilesPassAndBrokenStructuresFail)
{
    const std::string srgb = image_fixtures::builtin_profile("srgb");
    EXPECT_TRUE(sound(srgb));
    EXPECT_TRUE(sound(image_fixtures::builtin_profile("p3")));
    EXPECT_TRUE(sound(srgb + "trailing bytes"));

    EXPECT_FALSE(sound(""));
    EXPECT_FALSE(sound(srgb.substr(0, 200)));  // shorter than its declared size
    std::string magic = srgb;
    magic[36] = 'X';
    EXPECT_FALSE(sound(magic));
    std::string tags = srgb;
    tags.replace(128, 4, "\xff\xff\xff\xff", 4);  // more tags than the profile holds
    EXPECT_FALSE(sound(tags));
    std::string outside = srgb;
    outside.replace(128 + 4 + 4, 4, "\x7f\x00\x00\x00", 4);  // first tag's offset far beyond the end
    EXPECT_FALSE(sound(outside));
    std::string none = srgb;
    none.replace(128, 4, std::string(4, '\0'));
    EXPECT_FALSE(sound(none));
}

}  // namespace
