#pragma once
// JSON values of the page calls, in the order the page wrote them.

#include <nlohmann/json.hpp>

#include <string_view>

namespace orvane::cadre {

using Json = nlohmann::ordered_json;

// Deeper values are refused: copying or writing a value recurses once per level.
inline constexpr int MAX_JSON_DEPTH = 512;

// The value of `text`; a discarded value when it is not JSON or nests deeper
// than MAX_JSON_DEPTH.
Json parse_or_discard(std::string_view text);

}  // namespace orvane::cadre
