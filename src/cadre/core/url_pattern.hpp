#pragma once
// Address patterns in the text form of the WHATWG URL Pattern standard, as
// far as literal parts, "*" wildcards and ":name" segments go. When parsed,
// a missing or empty search and fragment, and a missing, empty or "/" path,
// become "*", so "https://host/*" admits every path, query and fragment.

#include "cadre/result.hpp"
#include "cadre/url.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cadre {

class UrlPattern {
public:
    static Result<UrlPattern> parse(std::string_view text);
    bool matches(const Url& url) const;

    enum Component { protocol, username, password, hostname, port, pathname, search, hash, count };
    const std::string& component(Component c) const { return texts_[c]; }

    struct Piece {
        enum Kind { literal, any, segment } kind;
        std::string text;
    };

private:
    std::array<std::string, count> texts_;
    std::array<std::vector<Piece>, count> pieces_;
};

}  // namespace orvane::cadre
