/*
 * Checks parse_release, which reads a release description into a version, download URL, signature,
 * notes and date for a given platform key. The test also covers the JSON nesting limit it obeys
 * and the key that current_platform reports. The URL and signature come from the platform's entry,
 * or from the top level when the body has no platforms.
 */
#include "cadre/release.hpp"

#include "cadre/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cadre {
namespace {

// Bodies are refused when the platform entry lacks a signature, only another platform is listed,
// the version is not semver, missing or not a string, the body is an array, or the JSON is cut
// short. The signature is kept as the given text.
TEST(Release, ReadsThePackageForThisPlatform)
{
    struct {
        const char* body;
        bool ok;
        const char* version;
        const char* url;
    } cases[] = {
        {R"({"version":"0.3.0","notes":"n","pub_date":"2024-01-01T00:00:00Z",
             "platforms":{"linux-x86_64":{"url":"https://u/p.tar.gz","signature":"c2ln"},
                          "darwin-aarch64":{"url":"https://u/m","signature":"bQ=="}}})",
         true, "0.3.0", "https://u/p.tar.gz"},
        {R"({"version":"1.0.0-rc.1+7","url":"https://u/all.tar.gz","signature":"c2ln"})", true, "1.0.0-rc.1+7",
         "https://u/all.tar.gz"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://u/p"}}})", false, "", ""},
        {R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://u/m","signature":"c2ln"}}})", false, "",
         ""},
        {R"({"version":"v0.3.0","url":"https://u/all","signature":"c2ln"})", false, "", ""},
        {R"({"url":"https://u/all","signature":"c2ln"})", false, "", ""},
        {R"({"version":3,"url":"https://u/all","signature":"c2ln"})", false, "", ""},
        {R"(["0.3.0"])", false, "", ""},
        {R"({"version":"0.3.0",)", false, "", ""},
    };
    for (const auto& c : cases) {
        auto release = parse_release(c.body, "linux-x86_64");
        ASSERT_EQ(release.ok(), c.ok) << c.body;
        if (!c.ok)
            continue;
        EXPECT_EQ(release.value().version.text(), c.version);
        EXPECT_EQ(release.value().url, c.url);
        EXPECT_EQ(release.value().signature, "c2ln");
    }
    auto full = parse_release(cases[0].body, "linux-x86_64").value();
    EXPECT_EQ(full.notes, "n");
    EXPECT_EQ(full.pub_date, "2024-01-01T00:00:00Z");
}

// A member nested 24,000 levels deep once overflowed the stack while the
// object that holds it grew.
TEST(Release, DeepNestingIsRefused)
{
    // Builds a body whose x member is depth opening brackets followed by as many closing ones.
    auto body = [](int depth) {
        return R"({"version":"1.0.0","x":)" + std::string(static_cast<std::size_t>(depth), '[')
               + std::string(static_cast<std::size_t>(depth), ']') + R"(,"url":"https://u/p","signature":"c2ln"})";
    };
    // One level below MAX_JSON_DEPTH parses. The limit itself and a far deeper body are refused
    // with the same message as any body that is not an object.
    EXPECT_TRUE(parse_release(body(MAX_JSON_DEPTH - 1), "linux-x86_64").ok());
    for (int depth : {MAX_JSON_DEPTH, 24000}) {
        auto release = parse_release(body(depth), "linux-x86_64");
        ASSERT_FALSE(release.ok()) << depth;
        EXPECT_EQ(release.error(), "release description is not a JSON object");
    }
}

// On x86-64 the key must match exactly. On every other machine only the linux- prefix is checked.
TEST(Release, PlatformKeyNamesThisMachine)
{
#if defined(__x86_64__)
    EXPECT_EQ(current_platform(), "linux-x86_64");
#endif
    EXPECT_EQ(current_platform().rfind("linux-", 0), 0u);
}

}  // namespace
}  // namespace orvane::cadre
