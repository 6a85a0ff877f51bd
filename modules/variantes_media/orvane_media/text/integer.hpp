#pragma once
// The one rule for integers read from text (a port, a Content-Length, a result
// index): blanks around, a leading sign, single underscores between digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// nullopt when `text` is no integer; values beyond 64 bits saturate, so a huge
// number still reads as "too large" rather than "not a number".
std::optional<std::int64_t> read_integer(std::string_view text);

}  // namespace orvane
