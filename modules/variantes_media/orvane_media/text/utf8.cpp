/*
 * Decodes UTF-8 through next_code_point, which validation, lossy decoding and counting each call
 * in a loop until the input is used up. append_utf8 is its inverse for a single code point.
 * last_code_points does not decode at all: it walks back over continuation bytes.
 */
#include "orvane_media/text/utf8.hpp"

namespace orvane {

namespace {

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& i, bool* valid)
{
    // The byte is taken and `i` advanced before any check, so each call consumes at least one byte
    // and a loop over the text always ends. The caller must keep `i < s.size()`.
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80)
        return b;
    int need;
    // `lo` and `hi` bound only the first continuation byte. They shut out overlong forms (E0
    // 80..9F, F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF (F4 90 and up).
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        if (valid)
            *valid = false;
        return kReplacement;
    }
    // On a missing or bad continuation, `i` stays on that byte, so the prefix read so far gives
    // one U+FFFD and the next call starts at the offending byte. For example, E2 82 41 gives
    // U+FFFD, then 'A'.
    for (int k = 0; k < need; ++k) {
        if (i >= s.size()) {
            if (valid)
                *valid = false;
            return kReplacement;
        }
        auto c = static_cast<unsigned char>(s[i]);
        bool ok = k == 0 ? (c >= lo && c <= hi) : is_continuation(c);
        if (!ok) {
            if (valid)
                *valid = false;
            return kReplacement;
        }
        // Example: E2 82 AC. cp starts at 2, then becomes 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
        ++i;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool valid_utf8(std::string_view text)
{
    bool valid = true;
    // Decoding stops at the first invalid sequence, because it clears `valid`.
    for (std::size_t i = 0; i < text.size() && valid;)
        next_code_point(text, i, &valid);
    return valid;
}

std::string decode_lossy(std::string_view bytes)
{
    std::string out;
    // Valid bytes keep their length, and every invalid group of one to three bytes becomes three
    // bytes. So the output is never shorter than the input.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();)
        append_utf8(out, next_code_point(bytes, i));
    return out;
}

std::size_t code_point_count(std::string_view text)
{
    std::size_t count = 0;
    // The counter grows once per call, so each invalid sequence counts as one code point.
    for (std::size_t i = 0; i < text.size(); ++count)
        next_code_point(text, i);
    return count;
}

std::string last_code_points(std::string_view text, std::size_t count)
{
    // Each lead byte passed costs one from `count`. For example, "aé" (61 C3 A9) with count 1
    // stops on C3 and gives "é". A count of 0 gives an empty string.
    std::size_t start = text.size();
    while (start > 0 && count > 0) {
        --start;
        if (!is_continuation(static_cast<unsigned char>(text[start])))
            --count;
    }
    return std::string(text.substr(start));
}

}  // namespace orvane
