#include "cadre/semver.hpp"

#include <gtest/gtest.h>

namespace orvane::cadre {
namespace {

TEST(SemVer, Parses) {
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

}  // namespace
}  // namespace orvane::cadre
