/*
 * Writes JSON in three styles through one recursive writer, and reads JSON text in UTF-8, UTF-16
 * or UTF-32 into an ordered value. dump picks a Style, and write_value dispatches on the value's
 * type to the string, array and object writers, which recurse with the depth used for manifest
 * indentation. parse_json converts the bytes to UTF-8 and refuses NUL bytes and over-deep nesting.
 * It then runs nlohmann's SAX parser into Builder, so that a partial value can be emptied by
 * release before it is dropped.
 */
#include "orvane_media/json.hpp"

#include "orvane_media/text/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvane {

std::string format_double(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";

    char buf[64];
    // to_chars with a format but no precision gives the shortest digits that read back to the same
    // double. For example, 0.25 becomes "2.5e-01", from which the digits "25" and the exponent -1
    // are split out below.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    bool negative = sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    std::string out = negative ? "-" : "";
    // Exponents below -4, or of 16 and up, stay in scientific form with at least two exponent
    // digits: 0.00001 gives "1e-05" and 1e16 gives "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exp_buf;
    }
    // A negative exponent puts -exponent-1 zeros after "0.": 0.25 (exponent -1) gives "0.25", and
    // 0.001 (exponent -3) gives "0.001".
    if (exponent < 0)
        return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // Otherwise exponent+1 digits go before the point, padded with zeros if needed. 1.0 gives
    // "1.0", 1500 (digits "15", exponent 3) gives "1500.0", and 12.5 gives "12.5". Negative zero
    // arrives as digits "0" with a sign and prints "-0.0".
    auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len)
        return out + digits + std::string(int_len - digits.size(), '0') + ".0";
    return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

double round_to(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    // glibc prints the exact binary value correctly rounded, ties to even.
    int len = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    // The first snprintf only measures the length; the text is then printed into a buffer of that
    // size and read back with strtod. round_to(2.675, 2) gives 2.67 because the stored double lies
    // just below 2.675, and round_to(0.125, 2) gives 0.12 by ties to even.
    std::vector<char> buf(static_cast<std::size_t>(len) + 1);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    return std::strtod(buf.data(), nullptr);
}

namespace {

// Selects the separators, indentation, key sorting and ASCII escaping used by the writers below.
enum class Style { answer, manifest, signature };

void append_u_escape(std::string& out, unsigned unit)
{
    // Units have four digits; the room is for any unsigned value.
    char buf[sizeof "\\uffffffff"];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

void write_string(std::string& out, std::string_view s, bool ascii_only)
{
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // The loop never increments i itself; next_code_point is what moves it past each
        // character.
        char32_t cp = next_code_point(s, i);
        switch (cp) {
        // These short escapes come first in every style. `continue` moves on to the next
        // character, because the switch's own break would only leave the switch.
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp < 0x20) {
            append_u_escape(out, cp);
        } else if (cp < 0x80 || !ascii_only) {
            append_utf8(out, cp);
        } else if (cp < 0x10000) {
            append_u_escape(out, cp);
        } else {
            char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

void write_value(std::string& out, const Json& value, Style style, int depth);

void newline(std::string& out, int depth)
{
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_object(std::string& out, const Json& value, Style style, int depth)
{
    // An empty object prints as {} in every style, with no line break even in manifest style.
    if (value.empty()) {
        out += "{}";
        return;
    }
    // Members are gathered as pointers so that signature style can sort them without copying; the
    // other styles keep the object's insertion order.
    std::vector<std::pair<const std::string*, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it)
        members.emplace_back(&it.key(), &it.value());
    if (style == Style::signature) {
        // UTF-8 byte order is code point order.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
        // Manifest style puts each member on its own line after a bare comma, so {"a": 1} prints
        // as "{", then "  \"a\": 1", then "}". Keys go through write_string and are escaped like
        // any string.
        if (!first)
            out += style == Style::manifest ? "," : ", ";
        first = false;
        if (style == Style::manifest)
            newline(out, depth + 1);
        write_string(out, *key, style == Style::signature);
        out += ": ";
        write_value(out, *member, style, depth + 1);
    }
    if (style == Style::manifest)
        newline(out, depth);
    out += '}';
}

void write_array(std::string& out, const Json& value, Style style, int depth)
{
    if (value.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : value) {
        if (!first)
            out += style == Style::manifest ? "," : ", ";
        first = false;
        if (style == Style::manifest)
            newline(out, depth + 1);
        write_value(out, item, style, depth + 1);
    }
    if (style == Style::manifest)
        newline(out, depth);
    out += ']';
}

void write_value(std::string& out, const Json& value, Style style, int depth)
{
    // Signed and unsigned integers print exactly with to_string; only doubles go through
    // format_double, so 1 and 1.0 keep distinct text.
    switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += format_double(value.get<double>()); break;
    case Json::value_t::string:
        write_string(out, value.get_ref<const std::string&>(), style == Style::signature);
        break;
    case Json::value_t::array: write_array(out, value, style, depth); break;
    case Json::value_t::object: write_object(out, value, style, depth); break;
    // Any other type, such as binary or discarded, prints as null.
    default: out += "null"; break;
    }
}

std::string dump(const Json& value, Style style)
{
    std::string out;
    write_value(out, value, style, 0);
    return out;
}

enum class Encoding { utf8, utf8_bom, utf16le, utf16be, utf32le, utf32be };

Encoding detect_encoding(std::string_view b)
{
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    // The four-byte UTF-32 LE mark is checked before the UTF-16 LE mark, because it begins with
    // the same two bytes.
    if (starts("\xFF\xFE\x00\x00"sv))
        return Encoding::utf32le;
    if (starts("\x00\x00\xFE\xFF"sv))
        return Encoding::utf32be;
    if (starts("\xFF\xFE"sv))
        return Encoding::utf16le;
    if (starts("\xFE\xFF"sv))
        return Encoding::utf16be;
    if (starts("\xEF\xBB\xBF"sv))
        return Encoding::utf8_bom;
    // Without a mark, the pattern of zero bytes around the first character tells.
    if (b.size() >= 4) {
        // JSON text begins with an ASCII character. In UTF-16 BE its first byte is zero and the
        // second is not; in UTF-32 BE the first three bytes are zero. The LE checks mirror this
        // from the second byte on.
        if (at(0) == 0)
            return at(1) ? Encoding::utf16be : Encoding::utf32be;
        if (at(1) == 0)
            return at(2) || at(3) ? Encoding::utf16le : Encoding::utf32le;
    } else if (b.size() == 2) {
        if (at(0) == 0)
            return Encoding::utf16be;
        if (at(1) == 0)
            return Encoding::utf16le;
    }
    return Encoding::utf8;
}

std::uint32_t read_unit(std::string_view b, std::size_t i, int width, bool little)
{
    std::uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
        // Little-endian reads the bytes last to first, so the value is always built most
        // significant byte first: bytes 0x41 0x00 give 0x0041 in LE.
        int idx = little ? width - 1 - k : k;
        v = (v << 8) | static_cast<unsigned char>(b[i + static_cast<std::size_t>(idx)]);
    }
    return v;
}

std::string decode_wide(std::string_view b, int width, bool little)
{
    // A length that is not a multiple of the unit width is refused; for example, 5 bytes cannot be
    // UTF-16.
    if (b.size() % static_cast<std::size_t>(width) != 0)
        throw JsonError("truncated UTF-16/32 text");
    std::size_t i = 0;
    // A byte-order mark that matches the encoding is not part of the text.
    if (b.size() >= static_cast<std::size_t>(width) && read_unit(b, 0, width, little) == 0xFEFF)
        i = static_cast<std::size_t>(width);
    std::string out;
    for (; i < b.size(); i += static_cast<std::size_t>(width)) {
        std::uint32_t cp = read_unit(b, i, width, little);
        // A high surrogate must be followed by a low one. The pair combines as 0x10000 +
        // (high-0xD800)*1024 + (low-0xDC00), and i skips the low unit's two bytes.
        if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 4 > b.size())
                throw JsonError("lone surrogate");
            std::uint32_t low = read_unit(b, i + 2, 2, little);
            if (low < 0xDC00 || low > 0xDFFF)
                throw JsonError("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            throw JsonError("invalid code point");
        }
        append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

// The deepest nesting of arrays and objects, brackets inside strings aside.
// Copying, comparing or printing a value recurses once per level, so text
// nested far deeper than any request of the API is refused before parsing.
int nesting_depth(std::string_view text)
{
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash skips the next character, so an escaped quote does not end the string.
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Example: [{"a": [1]}] reaches a depth of 3.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Builds the value as nlohmann's own reader does, into a value that the
// caller owns, so that a failure part-way can release it first.
class Builder {
public:
    // open_ is reserved up front so it never reallocates during parsing; parse_json has already
    // refused text nested deeper than kMaxJsonDepth.
    explicit Builder(Json& root) : root_(root) { open_.reserve(kMaxJsonDepth + 1); }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    // The number's source text is dropped and only the double is kept, so format_double decides
    // how it prints later.
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& k)
    {
        // operator[] creates the member for a new key, or finds the existing one for a repeated
        // key. slot_ then points at it for the value that follows.
        slot_ = &(*open_.back())[k];
        release(*slot_);  // a repeated key: its earlier value goes
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e)
    {
        // Rethrows nlohmann's own exception, so that parse_json can empty the partial value and
        // turn the error into JsonError.
        throw e;
    }

private:
    Json& place(Json&& v)
    {
        // The first value becomes the root. After that, each value goes into the innermost open
        // container: appended to an array, or stored in the member that the last key chose.
        if (open_.empty()) {
            root_ = std::move(v);
            return root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            // Returns the element where it now lives, so that open() records the stored container
            // and not the moved-from temporary.
            return parent.back();
        }
        *slot_ = std::move(v);
        return *slot_;
    }
    bool put(Json&& v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Json&& container)
    {
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    Json& root_;
    // These pointers stay valid because a container only receives a new child after all its
    // earlier children are closed. If its storage reallocates, it never moves a container that is
    // still open.
    std::vector<Json*> open_;  // the arrays and objects not yet closed, outermost first
    Json* slot_ = nullptr;     // the member that the next value of an object fills
};

}  // namespace

void append_answer_string(std::string& out, std::string_view text)
{
    write_string(out, text, false);
}

void release(Json& value) noexcept
{
    // Depth first: each child is emptied before its container is cleared, so clear() only ever
    // destroys leaves and empty containers.
    if (auto* items = value.get_ptr<Json::array_t*>()) {
        for (auto& item : *items)
            release(item);
        items->clear();
    } else if (auto* members = value.get_ptr<Json::object_t*>()) {
        for (auto& member : *members)
            release(member.second);
        members->clear();
    }
}

std::string dump_answer(const Json& value)
{
    return dump(value, Style::answer);
}
std::string dump_manifest(const Json& value)
{
    return dump(value, Style::manifest);
}
std::string dump_signature(const Json& value)
{
    return dump(value, Style::signature);
}

Json parse_json(std::string_view bytes)
{
    std::string text;
    switch (detect_encoding(bytes)) {
    // Text without a byte-order mark is read as UTF-8, the three-byte UTF-8 mark is dropped, and
    // the wide encodings are converted to UTF-8.
    case Encoding::utf8: text = bytes; break;
    case Encoding::utf8_bom: text = bytes.substr(3); break;
    case Encoding::utf16le: text = decode_wide(bytes, 2, true); break;
    case Encoding::utf16be: text = decode_wide(bytes, 2, false); break;
    case Encoding::utf32le: text = decode_wide(bytes, 4, true); break;
    case Encoding::utf32be: text = decode_wide(bytes, 4, false); break;
    }
    // The parser would take a NUL byte for the end of the text.
    if (text.find('\0') != std::string::npos)
        throw JsonError("NUL byte in JSON text");
    // Depth is measured on the decoded text before parsing, so no value deeper than kMaxJsonDepth
    // is ever built.
    if (nesting_depth(text) > kMaxJsonDepth)
        throw JsonError("JSON nested too deeply");
    Json value;
    // Both catch branches empty the partial value before it is destroyed. nlohmann errors become
    // JsonError with their message; anything else, such as std::bad_alloc, is rethrown as it is.
    try {
        Builder builder(value);
        Json::sax_parse(text, &builder);
    } catch (const Json::exception& e) {
        release(value);
        throw JsonError(e.what());
    } catch (...) {
        release(value);
        throw;
    }
    return value;
}

const Json& member(const Json& value, const char* key, const Json& absent)
{
    // nlohmann's find returns end() on a value that is not an object, so `absent` covers both
    // cases.
    auto it = value.find(key);
    return it == value.end() ? absent : *it;
}

const Json& member(const Json& value, const char* key)
{
    // A function-local static, so the reference it returns outlives the call.
    static const Json null;
    return member(value, key, null);
}

}  // namespace orvane
