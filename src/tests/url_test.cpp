/*
 * Tests parse_url, serialize, origin and the percent-coding helpers against browser behaviour. The
 * table checks the serialized form, host, port, path and origin of each input. Other tests check
 * which inputs are refused, that a serialized address reads back as itself, and the encoding and
 * decoding of percent escapes.
 */
#include "cadre/url.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace orvane::cadre {
namespace {

// host is nullptr when the address must have no host, and port is -1 when none is kept.
struct Parsed {
    const char* input;
    const char* serialized;
    const char* host;  // nullptr: no host
    int port;          // -1: none
    const char* path;
    const char* origin;
};

TEST(Url, ParsesLikeBrowsers)
{
    // The cases show lower-cased schemes and hosts, a dropped default port, IPv4 shorthand and hex
    // expanded, an empty path turned into "/", dot segments removed even when percent-encoded, and
    // other escapes kept as written. Backslashes count as slashes and spaces become %20. about and
    // mailto addresses have no host, an IPv6 host keeps its brackets, and ipc and file addresses
    // have the opaque origin "null".
    const Parsed cases[] = {
        {"https://Orvane.Example/", "https://orvane.example/", "orvane.example", -1, "/", "https://orvane.example"},
        {"https://orvane.example:443/a", "https://orvane.example/a", "orvane.example", -1, "/a",
         "https://orvane.example"},
        {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/", "127.0.0.1", 8765, "/", "http://127.0.0.1:8765"},
        {"http://127.1:8081/x", "http://127.0.0.1:8081/x", "127.0.0.1", 8081, "/x", "http://127.0.0.1:8081"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1", -1, "/", "http://127.0.0.1"},
        {"https://h.example", "https://h.example/", "h.example", -1, "/", "https://h.example"},
        {"https://h.example/a/./b/../c?q=1#f", "https://h.example/a/c?q=1#f", "h.example", -1, "/a/c",
         "https://h.example"},
        {"https://h.example/%2e%2E/__medias", "https://h.example/__medias", "h.example", -1, "/__medias",
         "https://h.example"},
        {"https://h.example/%5F_medias", "https://h.example/%5F_medias", "h.example", -1, "/%5F_medias",
         "https://h.example"},
        {"https://h.example\\a\\b", "https://h.example/a/b", "h.example", -1, "/a/b", "https://h.example"},
        {"https://h.example/a b", "https://h.example/a%20b", "h.example", -1, "/a%20b", "https://h.example"},
        {"about:blank", "about:blank", nullptr, -1, "blank", "null"},
        {"about:/__medias", "about:/__medias", nullptr, -1, "/__medias", "null"},
        {"mailto:a@b.example", "mailto:a@b.example", nullptr, -1, "a@b.example", "null"},
        {"HTTPS://[::1]:8443/", "https://[::1]:8443/", "[::1]", 8443, "/", "https://[::1]:8443"},
        {"ipc://localhost/medias_api", "ipc://localhost/medias_api", "localhost", -1, "/medias_api", "null"},
        {"file:///tmp/a", "file:///tmp/a", "", -1, "/tmp/a", "null"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url.value().serialize(), c.serialized) << c.input;
        if (c.host)
            EXPECT_EQ(url.value().host, std::optional<std::string>(c.host)) << c.input;
        else
            EXPECT_FALSE(url.value().host) << c.input;
        EXPECT_EQ(url.value().port ? int(*url.value().port) : -1, c.port) << c.input;
        EXPECT_EQ(url.value().path, c.path) << c.input;
        EXPECT_EQ(url.value().origin(), c.origin) << c.input;
    }
}

TEST(Url, RefusesWhatBrowsersRefuse)
{
    // Refused: empty and relative input, a scheme with a space or a leading digit, an empty host,
    // a port over 65535 or with a letter, a space in the host, an IPv4 part of 256, and a
    // non-ASCII host.
    for (const char* input : {"", "/relative", "no scheme", "1http://x/", "https://", "https://h:99999/",
                              "https://h:8a/", "https://a b/", "https://256.0.0.1/", "https://é.example/"})
        EXPECT_FALSE(parse_url(input).ok()) << input;
}

// A path that begins with an empty segment, in an address without a host,
// once serialized as "scheme://…" and so read back with a host.
TEST(Url, SerializationReadsBackAsItself)
{
    // With no host, a path that starts with an empty segment is written with "/." in front, as in
    // "web+x:/.//b", so the "//" is not read back as a host; %2e counts as a dot segment, and with
    // a host "//p" stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"web+x:/a/..//b", "web+x:/.//b"},
        {"web+x:/.//b/c", "web+x:/.//b/c"},
        {"web+x:/%2e//host:99/p?q#f", "web+x:/.//host:99/p?q#f"},
        {"web+x://h//p", "web+x://h//p"},
        {"web+x:/a/b", "web+x:/a/b"},
    };
    for (const auto& [input, serialized] : cases) {
        auto url = parse_url(input);
        ASSERT_TRUE(url.ok()) << input;
        EXPECT_EQ(url.value().serialize(), serialized) << input;
        // The serialized text is parsed again and must give the same text, host and path.
        auto again = parse_url(url.value().serialize());
        ASSERT_TRUE(again.ok()) << input;
        EXPECT_EQ(again.value().serialize(), serialized) << input;
        EXPECT_EQ(again.value().host, url.value().host) << input;
        EXPECT_EQ(again.value().path, url.value().path) << input;
    }
}

TEST(Url, PercentCoding)
{
    // encode_uri_component escapes "/", space and "?", and writes é as its two UTF-8 bytes,
    // %C3%A9, in upper-case hex.
    EXPECT_EQ(encode_uri_component("/tmp/a b/é?.jpg"), "%2Ftmp%2Fa%20b%2F%C3%A9%3F.jpg");
    // Letters, digits and - _ . ! ~ * ' ( ) are left as they are.
    EXPECT_EQ(encode_uri_component("A-z_0.!~*'()"), "A-z_0.!~*'()");
    EXPECT_EQ(percent_decode("%2Ftmp%2Fa%20b%2F%C3%A9"), "/tmp/a b/é");
    // Malformed escapes, a non-hex "%zz" and a truncated "%4", come back unchanged instead of
    // failing.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace orvane::cadre
