/*
 * Builds a folder name from a source's name: it drops the last suffix, then copies code points,
 * putting "_" for anything not a word character, "." or "-", and stops after 70.
 */
#include "orvane_media/engine/system/safe_name.hpp"

#include "orvane_media/text/utf8.hpp"

#include <utf8proc.h>

namespace orvane {

namespace {

// A count of code points, not bytes.
constexpr std::size_t kMaxCodePoints = 70;

// ".hidden" and "clip." stay whole; "clip.final.mp4" gives "clip.final".
std::string_view stem_of(std::string_view name)
{
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return name;
    return name.substr(0, dot);
}

// Letters of every script and characters with a numeric value; combining
// marks are not, so a decomposed accent does not pass.
bool is_word(char32_t cp)
{
    // "_" is accepted here although its Unicode category is punctuation.
    if (cp == U'_')
        return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
    }
}

}  // namespace

std::string safe_name(std::string_view name)
{
    const std::string_view stem = stem_of(name);
    std::string safe;
    std::size_t kept = 0;
    // `kept` counts every code point written, replacements included; next_code_point advances `i`.
    for (std::size_t i = 0; i < stem.size() && kept < kMaxCodePoints; ++kept) {
        const char32_t cp = next_code_point(stem, i);
        // For example "été 2 (v1)" gives "été_2__v1_".
        append_utf8(safe, is_word(cp) || cp == U'.' || cp == U'-' ? cp : U'_');
    }
    // The stem is empty only for an empty name, which gives "media".
    return safe.empty() ? "media" : safe;
}

}  // namespace orvane
