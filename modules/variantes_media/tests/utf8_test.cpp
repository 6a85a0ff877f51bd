/*
 * Checks lossy UTF-8 decoding and the trailing code points of a string. Each case pairs an input
 * with its decoded form, and an input must count as valid exactly when decoding leaves it
 * unchanged.
 */
#include "orvane_media/text/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, LossyDecodingReplacesEachInvalidSequenceOnce)
{
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"é", "é"},
        {"\x82\xAC tail"s, "\uFFFD\uFFFD tail"},  // starts inside a character
        {"\xE2\x82"s, "\uFFFD"},                  // truncated: one replacement
        {"\xE2\x82x"s, "\uFFFDx"},
        {"\xC0\xAF"s, "\uFFFD\uFFFD"},            // overlong lead bytes are never valid
        {"\xED\xA0\x80"s, "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80"s, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"😀"s, "😀"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(orvane::decode_lossy(in), out);
        // valid_utf8 has to agree with decoding, so it is true only for the cases where no
        // replacement was made.
        EXPECT_EQ(orvane::valid_utf8(in), in == out);
    }
}

TEST(Utf8, LastCodePoints)
{
    EXPECT_EQ(orvane::last_code_points("aé😀b", 3), "é😀b");
    EXPECT_EQ(orvane::last_code_points("aé", 10), "aé");
    EXPECT_EQ(orvane::last_code_points("abc", 0), "");
}

}  // namespace
