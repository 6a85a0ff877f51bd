/*
 * Checks read_integer: surrounding whitespace, one sign, leading zeros and single underscores
 * between digits are accepted, and values past the int64 range clamp to its maximum. Every other
 * form yields an empty result.
 */
#include "orvane_media/text/integer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ReadInteger, AcceptedForms)
{
    const std::pair<const char*, std::int64_t> cases[] = {
        {"0", 0},       {"8765", 8765},
        {" 42\t", 42},  {"+7", 7},
        {"-3", -3},     {"1_000", 1000},
        {"00123", 123}, {"\n65536\r\n", 65536},
        {"1_2_3", 123}, {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [text, value] : cases) {
        auto got = orvane::read_integer(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, value) << text;
    }
}

TEST(ReadInteger, RefusedForms)
{
    for (const char* text : {"", " ", "+", "-", "1__0", "_1", "1_", "+_1", "1.0", "0x10", "1e3", "12a", "1 2", "--1"})
        EXPECT_FALSE(orvane::read_integer(text)) << '"' << text << '"';
}

}  // namespace
