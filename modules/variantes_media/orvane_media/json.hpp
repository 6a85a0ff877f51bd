#pragma once
// Ordered JSON values, the engine's three output formats and its reader.
//
// Integers and doubles stay apart: an integer prints bare, a double as the
// shortest text that reads back the same, always with a point or an exponent.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

using Json = nlohmann::ordered_json;

// A body that is not one valid JSON value.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shortest round-trip text: "1.0", "0.25", "1e-05", "1e+16", "-0.0".
std::string format_double(double value);

// Rounds the exact value of `value` to `decimals` places, ties to even.
double round_to(double value, int decimals);

// Compact answer format: ", " and ": ", UTF-8 written as it is.
std::string dump_answer(const Json& value);

// Manifest format: two-space indent, one member per line, UTF-8 as it is.
std::string dump_manifest(const Json& value);

// Signature format: keys sorted by code point, non-ASCII escaped as \uXXXX.
std::string dump_signature(const Json& value);

// `text` quoted and escaped as dump_answer writes a string, appended to
// `out`: for answers written piece by piece rather than held as one value.
void append_answer_string(std::string& out, std::string_view text);

// Empties `value` from its leaves up. nlohmann allocates while it destroys
// an array or object that holds anything; emptied first, it allocates
// nothing, so it can go while memory is short.
void release(Json& value) noexcept;

// Deeper values are refused by the reader: the writers recurse once per level.
inline constexpr int kMaxJsonDepth = 512;

// One JSON value from bytes in UTF-8 (optional byte-order mark), UTF-16 or
// UTF-32, nested at most kMaxJsonDepth levels; the last of two equal keys
// wins. Throws JsonError. A failure part-way, for want of memory too,
// releases what was read so far.
Json parse_json(std::string_view bytes);

// The member `key` of `value`, read in place rather than copied; `absent`
// when `value` is no object or has no such member.
const Json& member(const Json& value, const char* key, const Json& absent);
// The same, null when absent.
const Json& member(const Json& value, const char* key);

}  // namespace orvane
