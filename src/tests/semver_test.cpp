/*
 * Tests parse_semver and the ordering of the parsed versions. The first test checks which texts
 * parse and that text() gives back the same string. The second test checks the ordering over a
 * list that is sorted from lowest to highest.
 */
#include "cadre/semver.hpp"

#include <gtest/gtest.h>

namespace orvane::cadre {
namespace {

TEST(SemVer, Parses)
{
    // Each case gives the input, whether it must parse, and its text() form when it does; the
    // rejected inputs have a leading zero, a missing patch, an empty pre-release, an empty
    // identifier, a leading 'v' and a fourth number.
    struct {
        const char* text;
        bool ok;
        const char* back;
    } cases[] = {
        {"0.2.4", true, "0.2.4"},
        {"1.10.0-beta.2+build.7", true, "1.10.0-beta.2+build.7"},
        {"2.0.0+meta", true, "2.0.0+meta"},
        {"01.2.3", false, ""},
        {"1.2", false, ""},
        {"1.2.3-", false, ""},
        {"1.2.3-a..b", false, ""},
        {"v1.2.3", false, ""},
        {"1.2.3.4", false, ""},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        EXPECT_EQ(v.ok(), c.ok) << c.text;
        if (v.ok()) {
            EXPECT_EQ(v.value().text(), c.back);
        }
    }
    auto v = parse_semver("0.2.4").value();
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 4u);
}

// Each version is below the next one.
TEST(SemVer, Orders)
{
    // Numeric identifiers compare as numbers (2 < 10) and sort below alphanumeric ones, a longer
    // list ranks above its prefix, and a release ranks above its pre-releases. Build metadata also
    // orders: it comes after the plain version, numerically too (+2 < +10). The last major is the
    // largest value that fits in 64 bits.
    const char* ascending[] = {
        "0.2.3",
        "0.2.4-0",
        "0.2.4-2",
        "0.2.4-10",
        "0.2.4-alpha",
        "0.2.4-alpha.1",
        "0.2.4-alpha.beta",
        "0.2.4-beta",
        "0.2.4-beta.2",
        "0.2.4-beta.11",
        "0.2.4-rc.1",
        "0.2.4",
        "0.2.4+1",
        "0.2.4+2",
        "0.2.4+10",
        "0.2.4+build",
        "0.2.4+build.1",
        "0.2.5",
        "0.10.0",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i) {
        auto a = parse_semver(ascending[i]).value();
        // With strong_ordering, a version must compare equal to itself.
        EXPECT_EQ(compare(a, a), std::strong_ordering::equal) << ascending[i];
        // Every pair is checked, 276 pairs for 24 entries, not just neighbours, so the order must
        // hold across the whole list.
        for (std::size_t j = i + 1; j < n; ++j) {
            auto b = parse_semver(ascending[j]).value();
            EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[j];
            EXPECT_TRUE(b > a) << ascending[j] << " > " << ascending[i];
            EXPECT_FALSE(b < a) << ascending[j] << " < " << ascending[i];
        }
    }
}

}  // namespace
}  // namespace orvane::cadre
