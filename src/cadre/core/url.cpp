/*
 * Parses absolute address text into a Url and writes it back, following browser rules only for
 * input that has a scheme. parse_url trims and cleans the input and reads the scheme. It then
 * splits off the fragment, the authority (userinfo, host, port) and the query, and hands what is
 * left to parse_host and parse_path, which percent-encode, fold IPv4 forms and resolve dot
 * segments. Special schemes are those with a default port, plus file; they take backslashes as
 * slashes and decode, check and lower-case their hosts. serialize and origin read the resulting
 * fields back out.
 */
#include "cadre/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace orvane::cadre {
namespace {

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

enum class Set { c0, fragment, query, special_query, path, userinfo };

// Bytes below 0x20 or above 0x7e are in every set, so encode always escapes control and non-ASCII
// bytes; each set adds its own printable characters, with userinfo the widest.
bool in_set(unsigned char c, Set set)
{
    if (c < 0x20 || c > 0x7e)
        return true;
    auto any = [c](std::string_view chars) { return chars.find(char(c)) != std::string_view::npos; };
    switch (set) {
    case Set::c0: return false;
    case Set::fragment: return any(" \"<>`");
    case Set::query: return any(" \"#<>");
    case Set::special_query: return any(" \"#<>'");
    case Set::path: return any(" \"#<>?^`{}");
    case Set::userinfo: return any(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

// Uppercase hex, so a space becomes "%20" and byte 0xE9 becomes "%E9".
std::string encode(std::string_view s, Set set)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal. Empty when not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part)
{
    // After a "0x" prefix an empty rest gives 0, so "0x" counts as the number zero; "08" fails
    // because 8 is not an octal digit.
    if (part.empty())
        return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int d = hex_value(c);
        if (d < 0 || d >= base)
            return std::nullopt;
        value = value * base + d;
        // The cap stops the sum from wrapping during long inputs while still lying above every
        // valid value, so ipv4_host rejects such values later.
        if (value > 0xffffffffull * 256)
            return std::nullopt;
    }
    return value;
}

// Always returns at least one piece: "" gives one empty piece, and "a." gives "a" and "".
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// A single trailing dot is dropped first, so "10.0.0.1." tests "1"; "example.com" tests "com",
// which fails because 'c' and 'o' are not decimal digits.
bool ends_in_number(std::string_view host)
{
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    return ipv4_number(last).has_value();
}

Result<std::string> ipv4_host(std::string_view host)
{
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return failure("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n)
            return failure("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return failure("invalid IPv4 address");
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return failure("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty())
            out += '.';
        out += std::to_string((address >> shift) & 255);
    }
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special)
{
    // A bracketed host is only checked for hex digits, ':' and '.' and then lower-cased; "[" alone
    // and "[]" both fail.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']')
            return failure("invalid IPv6 address");
        auto inside = input.substr(1, input.size() - 2);
        if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
                return hex_value(c) >= 0 || c == ':' || c == '.';
            }))
            return failure("invalid IPv6 address");
        std::string bracketed = "[";
        bracketed += lowered(inside);
        bracketed += ']';
        return bracketed;
    }
    // Opaque hosts of non-special schemes keep their case and escapes; only control and non-ASCII
    // bytes get encoded.
    if (!special) {
        for (char c : input)
            if (std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos)
                return failure("forbidden host code point");
        return encode(input, Set::c0);
    }
    // Decoding comes before the checks, so an escaped forbidden character such as "%2F" is caught;
    // a '%' still left after decoding is refused.
    std::string domain = lowered(percent_decode(input));
    if (domain.empty())
        return failure("empty host");
    for (unsigned char c : domain) {
        if (c >= 0x80)
            return failure("non-ASCII host");
        if (c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos)
            return failure("forbidden host code point");
    }
    if (ends_in_number(domain))
        return ipv4_host(domain);
    return domain;
}

bool single_dot(std::string_view s)
{
    return s == "." || lowered(s) == "%2e";
}
bool double_dot(std::string_view s)
{
    auto l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Segments are percent-encoded one by one; ".." removes the previous segment and "." is dropped.
// When either is the last piece, an empty segment keeps the trailing slash: "/a/b/.." gives pieces
// "", a, b, "..", so segments a, "" and the text "/a/".
std::string parse_path(std::string_view input, bool special)
{
    std::string text(input);
    if (special)
        std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> segments;
    auto parts = split(text, '/');
    // A leading "/" gives an empty first piece that is not a segment.
    std::size_t first = (!parts.empty() && parts.front().empty()) ? 1 : 0;
    for (std::size_t i = first; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        auto part = parts[i];
        if (double_dot(part)) {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (single_dot(part)) {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(encode(part, Set::path));
        }
    }
    std::string out;
    for (auto& s : segments) {
        out += '/';
        out += s;
    }
    // With no segments at all, special schemes always get "/" and non-special ones get "/" only
    // for non-empty input, so "foo:" keeps an empty path.
    if (out.empty() && (special || !input.empty()))
        out = '/';
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool Url::special() const
{
    return default_port(scheme).has_value() || scheme == "file";
}

std::string Url::origin() const
{
    // File and non-special schemes, and addresses without a host, have no tuple origin. The port
    // appears only when it differs from the default, since parse_url drops the default.
    if (!default_port(scheme) || !host)
        return "null";
    std::string out = scheme + "://" + *host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password alone still writes ":password@" after an empty username.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.starts_with("//")) {
        out += "/.";  // else the first, empty segment would read back as a host
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view text)
{
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    // C0 controls and spaces are cut only at the ends; tab, CR and LF are removed anywhere.
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back()))
        text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;

    auto colon = input.find(':');
    // Without a base, input with no scheme or a leading non-letter is refused.
    if (colon == std::string::npos || colon == 0 || !is_alpha(input[0]))
        return failure("relative URL without a base");
    for (std::size_t i = 1; i < colon; ++i) {
        char c = input[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return failure("invalid scheme");
    }
    Url url;
    url.scheme = lowered(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    bool special = url.special();

    // The fragment is cut first, so a '?' after '#' stays in the fragment; the query waits for
    // take_query, after the authority.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = encode(rest.substr(hash + 1), Set::fragment);
        rest = rest.substr(0, hash);
    }
    auto take_query = [&](std::string_view& part) {
        auto q = part.find('?');
        if (q != std::string_view::npos) {
            url.query = encode(part.substr(q + 1), special ? Set::special_query : Set::query);
            part = part.substr(0, q);
        }
    };

    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority =
        special ? url.scheme != "file" || rest.starts_with("//") || rest.starts_with("\\\\") : rest.starts_with("//");
    if (has_authority) {
        if (url.scheme == "file" || !special)
            rest.remove_prefix(2);
        else
            while (!rest.empty() && is_slash(rest.front()))
                rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?')
            ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);
        // The last '@' splits off the userinfo, and its first ':' splits the username from the
        // password; any '@' left in the userinfo is then escaped by the userinfo set.
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            auto sep = userinfo.find(':');
            url.username = encode(userinfo.substr(0, sep), Set::userinfo);
            if (sep != std::string_view::npos)
                url.password = encode(userinfo.substr(sep + 1), Set::userinfo);
            authority = authority.substr(at + 1);
        }
        std::string_view host_text = authority;
        auto bracket = authority.rfind(']');
        auto port_colon = authority.rfind(':');
        // A ':' counts as the port separator only after the last ']', so colons inside an IPv6
        // literal stay in the host. "host:" with nothing after it gives no port.
        if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
            host_text = authority.substr(0, port_colon);
            auto port_text = authority.substr(port_colon + 1);
            if (!port_text.empty()) {
                // The length check comes before stoul, so long digit runs cannot overflow it.
                if (!std::all_of(port_text.begin(), port_text.end(), is_digit) || port_text.size() > 5)
                    return failure("invalid port");
                unsigned long port = std::stoul(std::string(port_text));
                if (port > 65535)
                    return failure("invalid port");
                if (default_port(url.scheme) != port)
                    url.port = static_cast<std::uint16_t>(port);
            }
        }
        // An empty host is only allowed for file and non-special schemes, and then only without a
        // port or username.
        if (host_text.empty()) {
            if (url.scheme != "file" && special)
                return failure("empty host");
            if (url.port || !url.username.empty())
                return failure("empty host");
            url.host = std::string();
        } else {
            auto host = parse_host(host_text, special);
            if (!host)
                return failure(host.error());
            url.host = host.value();
            if (url.scheme == "file" && *url.host == "localhost")
                url.host = std::string();
        }
        take_query(rest);
        url.path = parse_path(rest, special);
    } else if (special || rest.starts_with("/")) {
        take_query(rest);
        if (url.scheme == "file")
            url.host = std::string();
        url.path = parse_path(rest, special);
    } else {
        take_query(rest);
        url.opaque_path = true;
        url.path = encode(rest, Set::c0);
    }
    return url;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' not followed by two hex digits is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string encode_uri_component(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (is_alpha(char(c)) || is_digit(char(c))
            || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace orvane::cadre
