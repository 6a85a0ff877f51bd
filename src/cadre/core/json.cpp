/*
 * Parses page-call JSON after a quick scan that measures bracket nesting, so a value deeper than
 * MAX_JSON_DEPTH is turned away before nlohmann's parser builds it.
 */
#include "cadre/json.hpp"

#include <algorithm>

namespace orvane::cadre {
namespace {

// The deepest nesting of arrays and objects, brackets inside strings aside.
int nesting_depth(std::string_view text)
{
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" inside a string does not end it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Json parse_or_discard(std::string_view text)
{
    if (nesting_depth(text) > MAX_JSON_DEPTH)
        return Json(Json::value_t::discarded);
    // With no callback and exceptions off, nlohmann returns a discarded value instead of throwing
    // on bad input.
    return Json::parse(text, nullptr, false);
}

}  // namespace orvane::cadre
