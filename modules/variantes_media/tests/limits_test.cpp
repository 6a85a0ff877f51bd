/*
 * Checks that suffix_of keeps, lowercased, only what follows the last dot of a path's final
 * component, then spot-checks the image and video suffix sets.
 */
#include "orvane_media/engine/system/limits.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Suffix, LastDotOfTheLastComponentLowerCased)
{
    // A dot in a folder name counts for nothing, and a leading or trailing dot gives no suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", ".jpg"}, {"/a.b/clip.tar.MOV", ".mov"}, {".hidden", ""}, {"name.", ""},
        {"noext", ""},         {"/dir.d/noext", ""},          {"a.b.", ""},    {"x.webp", ".webp"},
    };
    for (const auto& [path, suffix] : cases)
        EXPECT_EQ(orvane::suffix_of(path), suffix) << path;
    EXPECT_TRUE(orvane::is_image_suffix(".jpeg"));
    EXPECT_FALSE(orvane::is_image_suffix(".mp4"));
    EXPECT_TRUE(orvane::is_video_suffix(".mov"));
    // The video set is expected to reject .m4v.
    EXPECT_FALSE(orvane::is_video_suffix(".m4v"));
}

}  // namespace
