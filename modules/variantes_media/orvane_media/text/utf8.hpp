#pragma once
// UTF-8 text: validation, lossy decoding and code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at `i`, advancing `i`; an invalid sequence gives one
// U+FFFD for its longest valid-looking start (as Unicode recommends).
// `valid` is cleared on such a sequence.
char32_t next_code_point(std::string_view text, std::size_t& i, bool* valid = nullptr);

void append_utf8(std::string& out, char32_t cp);

bool valid_utf8(std::string_view text);

// Every invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

std::size_t code_point_count(std::string_view text);

// The last `count` code points of valid UTF-8 text.
std::string last_code_points(std::string_view text, std::size_t count);

}  // namespace orvane
