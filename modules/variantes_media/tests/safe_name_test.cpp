#include "orvane_media/engine/system/safe_name.hpp"

#include <gtest/gtest.h>

#include <string>

using orvane::safe_name;

namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(SafeName, Table)
{
    struct Case {
        std::string name;
        std::string safe;
    };
    const Case cases[] = {
        {"photo.jpg", "photo"},
        {"\u00c9t\u00e9.jpg", "\u00c9t\u00e9"},
        {"E\u0301te\u0301.jpg", "E_te_"},
        {".jpg", ".jpg"},
        {"a.", "a."},
        {"", "media"},
        {".", "."},
        {"archive.tar.gz", "archive.tar"},
        {"my photo (1).JPG", "my_photo__1_"},
        {"clip-final_v2.mov", "clip-final_v2"},
        {"a/b\\c.png", "a_b_c"},
        {"\u0444\u043e\u0442\u043e.jpg", "\u0444\u043e\u0442\u043e"},
        {"\u5199\u771f.png", "\u5199\u771f"},
        {"\u0635\u0648\u0631\u0629.webp", "\u0635\u0648\u0631\u0629"},
        {"\u02b0\u01c5x.png", "\u02b0\u01c5x"},
        {"\u216b\u00bd\u0663\u00b2.png", "\u216b\u00bd\u0663\u00b2"},
        {"caf\u00e9 \U0001F600.jpg", "caf\u00e9__"},
        {"tab\there.jpg", "tab_here"},
        {"bad\xff.jpg", "bad_"},
        {"\u00a0", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_name(c.name), c.safe) << c.name;
}

TEST(SafeName, KeepsSeventyCodePoints)
{
    EXPECT_EQ(safe_name(repeat("a", 100) + ".jpg"), repeat("a", 70));
    EXPECT_EQ(safe_name(repeat("\u00e9", 100) + ".jpg"), repeat("\u00e9", 70));
    EXPECT_EQ(safe_name(repeat("\u5199", 70)), repeat("\u5199", 70));
    EXPECT_EQ(safe_name(repeat(" ", 71)), repeat("_", 70));
}

}  // namespace
