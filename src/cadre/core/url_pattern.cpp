/*
 * Compiles URL Pattern text into per-component piece lists and tests parsed Urls against them.
 * parse splits the pattern text into protocol, userinfo, host, port, path, search and hash, fills
 * missing or empty parts with "*", and compiles each part into literal, "*" and ":name" pieces.
 * matches takes the same components from a Url and needs every one of them to match. match_pieces
 * does the matching with one table pass per piece.
 */
#include "cadre/url_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace orvane::cadre {
namespace {

using Piece = UrlPattern::Piece;

bool name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

Result<std::vector<Piece>> compile(std::string_view text, bool lower_case)
{
    std::vector<Piece> pieces;
    // Adjacent literal characters join into one piece, so "abc" is one literal rather than three.
    auto add_literal = [&](char c) {
        if (lower_case)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (pieces.empty() || pieces.back().kind != Piece::literal)
            pieces.push_back({Piece::literal, {}});
        pieces.back().text += c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 == text.size())
                return failure("pattern ends with an escape");
            add_literal(text[++i]);
        } else if (c == '*') {
            pieces.push_back({Piece::any, {}});
        } else if (c == ':' && i + 1 < text.size() && name_char(text[i + 1])) {
            while (i + 1 < text.size() && name_char(text[i + 1]))
                ++i;
            pieces.push_back({Piece::segment, {}});
        } else if (c == '(' || c == ')' || c == '{' || c == '}') {
            return failure(std::string("unsupported pattern syntax '") + c + "'");
        } else {
            add_literal(c);
        }
    }
    return pieces;
}

// What a ":name" piece may span: one label of a host, one segment of a path.
bool segment_char(char c, UrlPattern::Component component)
{
    if (component == UrlPattern::hostname)
        return c != '.';
    if (component == UrlPattern::pathname)
        return c != '/';
    return true;
}

// Row by row from the last piece back, over every position of `s`: a row
// tells from which positions the pieces from there on match the rest. Each
// piece costs one pass, where trying every split of every wildcard would be
// exponential in their number.
bool match_pieces(const std::vector<Piece>& pieces, std::string_view s, UrlPattern::Component component)
{
    const std::size_t n = s.size();
    // next holds the answers for the pieces after the current one, row the answers being built,
    // and tail a helper for segments. next[n] = 1 because an empty piece list matches only the
    // empty rest.
    std::vector<char> next(n + 1, 0), row(n + 1, 0), tail(n + 1, 0);
    next[n] = 1;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        switch (piece->kind) {
        case Piece::literal: {
            const std::size_t size = piece->text.size();
            for (std::size_t i = 0; i <= n; ++i)
                row[i] = i + size <= n && next[i + size] && s.compare(i, size, piece->text) == 0;
            break;
        }
        case Piece::any:
            row[n] = next[n];
            // A wildcard spans zero or more characters: it matches at i if the rest matches at i,
            // or if it can swallow s[i] and match from i + 1.
            for (std::size_t i = n; i-- > 0;)
                row[i] = next[i] || row[i + 1];
            break;
        case Piece::segment:
            // tail[i]: some run of segment characters from i, maybe empty, then the rest.
            tail[n] = next[n];
            // A ":name" needs at least one character, so row[n] is 0 and row[i] needs s[i];
            // "/users/:id" matches "/users/42" but not "/users/" or "/users/4/2".
            row[n] = 0;
            for (std::size_t i = n; i-- > 0;) {
                bool inside = segment_char(s[i], component);
                row[i] = inside && tail[i + 1];
                tail[i] = next[i] || row[i];
            }
            break;
        }
        std::swap(next, row);
    }
    return next[0];
}

struct Split {
    std::optional<std::string> parts[UrlPattern::count];
};

Result<Split> split_constructor_string(std::string_view text)
{
    Split out;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return failure("pattern without a protocol");
    out.parts[UrlPattern::protocol] = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    auto take_tail = [&](std::string_view& part) {
        auto hash = part.find('#');
        if (hash != std::string_view::npos) {
            out.parts[UrlPattern::hash] = std::string(part.substr(hash + 1));
            part = part.substr(0, hash);
        }
        auto query = part.find('?');
        if (query != std::string_view::npos) {
            out.parts[UrlPattern::search] = std::string(part.substr(query + 1));
            part = part.substr(0, query);
        }
    };
    // Without "//" no authority is read, so username, password, hostname and port stay missing and
    // later become "*".
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            auto sep = userinfo.find(':');
            out.parts[UrlPattern::username] = std::string(userinfo.substr(0, sep));
            if (sep != std::string_view::npos)
                out.parts[UrlPattern::password] = std::string(userinfo.substr(sep + 1));
            authority = authority.substr(at + 1);
        }
        auto bracket = authority.rfind(']');
        auto port = authority.rfind(':');
        if (port != std::string_view::npos && (bracket == std::string_view::npos || port > bracket)) {
            out.parts[UrlPattern::port] = std::string(authority.substr(port + 1));
            authority = authority.substr(0, port);
        } else {
            out.parts[UrlPattern::port] = std::string();
        }
        out.parts[UrlPattern::hostname] = std::string(authority);
    }
    take_tail(rest);
    out.parts[UrlPattern::pathname] = std::string(rest);
    return out;
}

std::string component_of(const Url& url, UrlPattern::Component c)
{
    switch (c) {
    case UrlPattern::protocol: return url.scheme;
    case UrlPattern::username: return url.username;
    case UrlPattern::password: return url.password;
    case UrlPattern::hostname: return url.host.value_or("");
    case UrlPattern::port: return url.port ? std::to_string(*url.port) : std::string();
    case UrlPattern::pathname: return url.path;
    case UrlPattern::search: return url.query.value_or("");
    case UrlPattern::hash: return url.fragment.value_or("");
    case UrlPattern::count: break;
    }
    return {};
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view text)
{
    auto split = split_constructor_string(text);
    if (!split)
        return failure(split.error());
    UrlPattern pattern;
    for (int c = 0; c < count; ++c) {
        auto& part = split.value().parts[c];
        // A component the text left out becomes "*" and so matches any value.
        std::string value = part.value_or("*");
        bool loose = c == search || c == hash;
        if ((loose && value.empty()) || (c == pathname && (value.empty() || value == "/")))
            value = '*';
        pattern.texts_[c] = value;
    }
    // A written default port is no port at all, as in the addresses.
    auto& scheme = pattern.texts_[protocol];
    if (auto def = default_port(scheme); def && pattern.texts_[port] == std::to_string(*def))
        pattern.texts_[port].clear();
    for (int c = 0; c < count; ++c) {
        // Protocol and hostname literals are lower-cased to meet the lower-cased scheme and host
        // that parse_url produces.
        auto pieces = compile(pattern.texts_[c], c == protocol || c == hostname);
        if (!pieces)
            return failure("invalid pattern '" + std::string(text) + "': " + pieces.error());
        pattern.pieces_[c] = std::move(pieces).value();
    }
    return pattern;
}

bool UrlPattern::matches(const Url& url) const
{
    for (int c = 0; c < count; ++c)
        if (!match_pieces(pieces_[c], component_of(url, static_cast<Component>(c)), static_cast<Component>(c)))
            return false;
    return true;
}

}  // namespace orvane::cadre
