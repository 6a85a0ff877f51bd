#pragma once
// JSON values of the page calls, in the order the page wrote them.

#include <nlohmann/json.hpp>

namespace orvane::cadre {

using Json = nlohmann::ordered_json;

}  // namespace orvane::cadre
