#pragma once
// Addresses parsed as browsers parse them (WHATWG URL, absolute input only):
// scheme lower-cased, host lower-cased and IPv4 forms normalised, the
// scheme's default port dropped, dot segments of the path resolved.
// Hosts outside ASCII are refused rather than mapped.

#include "cadre/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::cadre {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;  // "/a/b" for hierarchical addresses, the whole rest otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool opaque_path = false;

    bool special() const;
    // "scheme://host[:port]", or "null" for addresses without a tuple origin.
    std::string origin() const;
    std::string serialize() const;
};

Result<Url> parse_url(std::string_view text);

// Port of the special schemes that have one: 80, 443, 21.
std::optional<std::uint16_t> default_port(std::string_view scheme);

std::string percent_decode(std::string_view text);
// Every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX, as encodeURIComponent does.
std::string encode_uri_component(std::string_view text);

}  // namespace orvane::cadre
