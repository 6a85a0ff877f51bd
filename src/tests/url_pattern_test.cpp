/*
 * Tests UrlPattern parsing and matching against addresses read by parse_url. One table pairs
 * patterns with addresses and the expected answer. Other tests check what a pattern fills in for
 * parts it leaves out, which pattern texts are refused, and that matching stays fast with many
 * wildcards.
 */
#include "cadre/url_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cadre {
namespace {

struct Case {
    const char* pattern;
    const char* address;
    bool matches;
};

TEST(UrlPattern, Matches)
{
    // The cases show that hosts compare without regard to case and 443 counts as no port. A bare
    // host does not match a subdomain or a longer suffix, and a pattern that names no username
    // ignores the address's one. "*." needs at least one label, a named group like ":sub" or
    // ":page" takes one host label or one path segment, a given search must match exactly, and
    // "\\*" is a literal star.
    const Case cases[] = {
        {"https://orvane.example/*", "https://orvane.example/", true},
        {"https://orvane.example/*", "https://orvane.example/studio/a?x=1#top", true},
        {"https://orvane.example/*", "https://ORVANE.example:443/x", true},
        {"https://orvane.example/*", "http://orvane.example/", false},
        {"https://orvane.example/*", "https://orvane.example:8443/", false},
        {"https://orvane.example/*", "https://www.orvane.example/", false},
        {"https://orvane.example/*", "https://orvane.example.evil/", false},
        {"https://orvane.example/*", "https://user@orvane.example/", true},
        {"https://orvane.example", "https://orvane.example/any/path?q#h", true},
        {"https://orvane.example/", "https://orvane.example/any", true},
        {"http://localhost:8081/*", "http://localhost:8081/index.html", true},
        {"http://localhost:8081/*", "http://localhost/", false},
        {"http://localhost:8081/*", "http://127.0.0.1:8081/", false},
        {"http://localhost:8081/*", "https://localhost:8081/", false},
        {"https://*.orvane.example/*", "https://a.orvane.example/", true},
        {"https://*.orvane.example/*", "https://orvane.example/", false},
        {"https://:sub.orvane.example/*", "https://a.b.orvane.example/", false},
        {"https://h.example/app/:page", "https://h.example/app/one", true},
        {"https://h.example/app/:page", "https://h.example/app/one/two", false},
        {"https://h.example/app/*?tab=1", "https://h.example/app/x?tab=1", true},
        {"https://h.example/app/*?tab=1", "https://h.example/app/x?tab=2", false},
        {"https://h.example:443/*", "https://h.example/", true},
        {"https://h.example/a\\*b", "https://h.example/a*b", true},
        {"https://h.example/a\\*b", "https://h.example/axb", false},
    };
    for (const auto& c : cases) {
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
        auto url = parse_url(c.address);
        ASSERT_TRUE(url.ok()) << c.address;
        EXPECT_EQ(pattern.value().matches(url.value()), c.matches) << c.pattern << " against " << c.address;
    }
}

TEST(UrlPattern, AdjustsMissingParts)
{
    auto pattern = UrlPattern::parse("https://orvane.example");
    ASSERT_TRUE(pattern.ok());
    // A pattern that names no path, search, hash or username matches any of them; the empty port
    // matches only the scheme's default.
    EXPECT_EQ(pattern.value().component(UrlPattern::pathname), "*");
    EXPECT_EQ(pattern.value().component(UrlPattern::search), "*");
    EXPECT_EQ(pattern.value().component(UrlPattern::hash), "*");
    EXPECT_EQ(pattern.value().component(UrlPattern::port), "");
    EXPECT_EQ(pattern.value().component(UrlPattern::username), "*");
}

TEST(UrlPattern, RefusesWhatItCannotRead)
{
    // Refused: empty text, text with no protocol, a parenthesised regular expression, a braced
    // group with a modifier, and a backslash with nothing after it.
    for (const char* text :
         {"", "no-protocol", "https://h.example/(\\d+)", "https://h.example/{a}?", "https://h.example/a\\"})
        EXPECT_FALSE(UrlPattern::parse(text).ok()) << text;
}

// Wildcards and segments once backtracked through every split of the
// address, so that a few dozen of them never finished on a long one.
TEST(UrlPattern, ManyWildcardsOnLongAddresses)
{
    // Forty "*a" pieces plus a final "*b" make 41 wildcards; the pattern needs at least forty a's
    // followed by a b.
    std::string stars;
    for (int i = 0; i < 40; ++i)
        stars += "*a";
    const std::string as(20000, 'a');
    const auto wildcards = UrlPattern::parse("https://*.orvane.app/" + stars + "*b").value();
    // The test has no deadline of its own: a matcher that tried every split of the 20000 a's would
    // keep it running.
    EXPECT_FALSE(wildcards.matches(parse_url("https://x.orvane.app/" + as).value()));
    EXPECT_TRUE(wildcards.matches(parse_url("https://x.orvane.app/" + as + "b").value()));
    // Thirty-nine a's are one short of the forty literal ones, so this fails even though it ends
    // in b.
    EXPECT_FALSE(wildcards.matches(parse_url("https://x.orvane.app/" + std::string(39, 'a') + "b").value()));

    // Ten named groups share one segment, and each takes at least one character, so nine a's fail
    // and ten match.
    const auto segments = UrlPattern::parse("https://orvane.app/:a:b:c:d:e:f:g:h:i:j/z").value();
    EXPECT_FALSE(segments.matches(parse_url("https://orvane.app/" + as + "/y").value()));
    EXPECT_TRUE(segments.matches(parse_url("https://orvane.app/" + as + "/z").value()));
    EXPECT_FALSE(segments.matches(parse_url("https://orvane.app/aaaaaaaaa/z").value()));
    EXPECT_TRUE(segments.matches(parse_url("https://orvane.app/aaaaaaaaaa/z").value()));
}

}  // namespace
}  // namespace orvane::cadre
