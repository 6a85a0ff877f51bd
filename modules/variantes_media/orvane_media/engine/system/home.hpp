#pragma once
// The user's home folder and "~" at the start of a path.

#include <optional>
#include <string>

namespace orvane {

// HOME when set and not empty, else the account's home folder; throws when
// neither is known.
std::string home_folder();

// A leading "~" (alone or followed by a user name) replaced by that home
// folder; nullopt when that home folder is unknown. Other texts unchanged.
std::optional<std::string> expand_user(const std::string& text);

}  // namespace orvane
