/*
 * Checks parse_byte_range against a table of Range header values and resource sizes, each with its
 * expected outcome: a part with inclusive first and last offsets, unsatisfiable, or whole (serve
 * everything). Malformed, multi-range, reversed, signed or overflowing headers all give whole
 * rather than a failure.
 */
#include "cadre/byte_range.hpp"

#include <gtest/gtest.h>

namespace orvane::cadre {
namespace {

struct Case {
    const char* header;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t first, last;
};

TEST(ByteRange, Parses)
{
    // Worked rows: with size 1000, "bytes=-100" is a suffix giving 900..999, and "bytes=990-2000"
    // clamps last to 999. A start at or past the size, a zero suffix or an empty resource is
    // unsatisfiable.
    const Case cases[] = {
        {"bytes=0-99", 1000, ByteRange::part, 0, 99},
        {"bytes=0-", 1000, ByteRange::part, 0, 999},
        {"bytes=500-", 1000, ByteRange::part, 500, 999},
        {"bytes=990-2000", 1000, ByteRange::part, 990, 999},
        {"bytes=-100", 1000, ByteRange::part, 900, 999},
        {"bytes=-5000", 1000, ByteRange::part, 0, 999},
        {"Bytes = 1-1", 1000, ByteRange::part, 1, 1},
        {"bytes=999-999", 1000, ByteRange::part, 999, 999},
        {"bytes=1000-", 1000, ByteRange::unsatisfiable, 0, 0},
        {"bytes=1000-1001", 1000, ByteRange::unsatisfiable, 0, 0},
        {"bytes=-0", 1000, ByteRange::unsatisfiable, 0, 0},
        {"bytes=0-", 0, ByteRange::unsatisfiable, 0, 0},
        {"bytes=-1", 0, ByteRange::unsatisfiable, 0, 0},
        {"", 1000, ByteRange::whole, 0, 0},
        {"items=0-1", 1000, ByteRange::whole, 0, 0},
        {"bytes=5-1", 1000, ByteRange::whole, 0, 0},
        {"bytes=0-1,5-6", 1000, ByteRange::whole, 0, 0},
        {"bytes=a-b", 1000, ByteRange::whole, 0, 0},
        {"bytes=-", 1000, ByteRange::whole, 0, 0},
        {"bytes=+1-2", 1000, ByteRange::whole, 0, 0},
        {"bytes=99999999999999999999-", 1000, ByteRange::whole, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange r = parse_byte_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // Bounds are compared only for part, since the other kinds carry no offsets to check.
        if (r.kind == ByteRange::part) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}

}  // namespace
}  // namespace orvane::cadre
