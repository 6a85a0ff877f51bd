#pragma once
// Folder names made from the names of sources.

#include <string>
#include <string_view>

namespace orvane {

// The name's stem with every character other than a word character, "." or
// "-" replaced by "_", cut to 70 code points; "media" when nothing is left.
std::string safe_name(std::string_view name);

}  // namespace orvane
