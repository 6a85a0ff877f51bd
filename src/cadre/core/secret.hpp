#pragma once
// Secrets made at each start: 32 random bytes in hexadecimal, compared in
// constant time.

#include "cadre/result.hpp"

#include <string>
#include <string_view>

namespace orvane::cadre {

Result<std::string> make_secret();
bool same_secret(std::string_view a, std::string_view b);

}  // namespace orvane::cadre
