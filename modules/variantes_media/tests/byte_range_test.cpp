/*
 * Tests requested_range, which reads a single "bytes=" Range header against a file size. It gives
 * either an inclusive ByteRange clipped to the file or one of two refusal messages.
 */
#include "orvane_media/server/byte_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RangeCase {
    const char* header;
    std::int64_t size;
    // start and end are inclusive offsets. For example, "bytes=-100" on 1000 bytes gives 900..999.
    std::int64_t start, end;  // -1: refused with `refusal`
    const char* refusal;
};

TEST(RequestedRange, ClippingAndRefusals)
{
    // The end and suffix length are clipped to the file, so even a 26-digit end gives 999. A start
    // at or past the size, a start above the end, a zero suffix, or an empty file is "hors
    // fichier". Anything outside the exact "bytes=a-b" form is "invalide": more than one range,
    // blanks, another unit or case, hex, doubled signs, or no numbers.
    const RangeCase cases[] = {
        {"bytes=0-499", 1000, 0, 499, nullptr},
        {"bytes=500-", 1000, 500, 999, nullptr},
        {"bytes=-100", 1000, 900, 999, nullptr},
        {"bytes=-5000", 1000, 0, 999, nullptr},
        {"bytes=0-99999", 1000, 0, 999, nullptr},
        {"bytes=0-99999999999999999999999999", 1000, 0, 999, nullptr},
        {"bytes=999-999", 1000, 999, 999, nullptr},
        {"bytes=1000-", 1000, -1, -1, "Plage hors fichier."},
        {"bytes=5-3", 1000, -1, -1, "Plage hors fichier."},
        {"bytes=-0", 1000, -1, -1, "Plage hors fichier."},
        {"bytes=99999999999999999999-", 1000, -1, -1, "Plage hors fichier."},
        {"bytes=0-", 0, -1, -1, "Plage hors fichier."},
        {"bytes=-", 1000, -1, -1, "Plage invalide."},
        {"bytes=0-1,5-6", 1000, -1, -1, "Plage invalide."},
        {"bytes= 0-1", 1000, -1, -1, "Plage invalide."},
        {"items=0-1", 1000, -1, -1, "Plage invalide."},
        {"bytes=0-1 ", 1000, -1, -1, "Plage invalide."},
        {"bytes=0--1", 1000, -1, -1, "Plage invalide."},
        {"bytes=--1", 1000, -1, -1, "Plage invalide."},
        {"bytes=0x1-", 1000, -1, -1, "Plage invalide."},
        {"Bytes=0-1", 1000, -1, -1, "Plage invalide."},
        {"bytes=", 1000, -1, -1, "Plage invalide."},
    };
    for (const auto& c : cases) {
        auto got = orvane::requested_range(c.header, c.size);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<const char*>(got)) << c.header;
            EXPECT_STREQ(std::get<const char*>(got), c.refusal) << c.header;
        } else {
            ASSERT_TRUE(std::holds_alternative<orvane::ByteRange>(got)) << c.header;
            EXPECT_EQ(std::get<orvane::ByteRange>(got).start, c.start) << c.header;
            EXPECT_EQ(std::get<orvane::ByteRange>(got).end, c.end) << c.header;
        }
    }
}

// A header as long as the head allows, all digits: once a stack overflow.
TEST(RequestedRange, DigitsUpToTheHeadLimit)
{
    // 65000 digits far exceed 64 bits. As an open start they still read as past the file, while as
    // a suffix or as an end they cover the whole file.
    const std::string digits(65000, '7');
    auto open = orvane::requested_range("bytes=" + digits + "-", 1000);
    ASSERT_TRUE(std::holds_alternative<const char*>(open));
    EXPECT_STREQ(std::get<const char*>(open), "Plage hors fichier.");
    auto suffix = orvane::requested_range("bytes=-" + digits, 1000);
    ASSERT_TRUE(std::holds_alternative<orvane::ByteRange>(suffix));
    EXPECT_EQ(std::get<orvane::ByteRange>(suffix).start, 0);
    EXPECT_EQ(std::get<orvane::ByteRange>(suffix).end, 999);
    auto both = orvane::requested_range("bytes=0-" + digits, 1000);
    ASSERT_TRUE(std::holds_alternative<orvane::ByteRange>(both));
    EXPECT_EQ(std::get<orvane::ByteRange>(both).end, 999);
}

}  // namespace
