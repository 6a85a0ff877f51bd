// The JSON reader over any bytes: it either refuses them with JsonError or
// gives a value that each of the three writers turns into text reading back
// as the same value (with the members in sorted order for the signature
// format, which sorts them).
#include "orvane_media/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_round_trip(const orvane::Json& value, const std::string& text)
{
    if (orvane::parse_json(text) != value)
        std::abort();
}

void check_sorted_round_trip(const orvane::Json& value, const std::string& text)
{
    if (nlohmann::json(orvane::parse_json(text)) != nlohmann::json(value))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::Json value;
    try {
        value = orvane::parse_json({reinterpret_cast<const char*>(data), size});
    } catch (const orvane::JsonError&) {
        return 0;
    }
    check_round_trip(value, orvane::dump_answer(value));
    check_round_trip(value, orvane::dump_manifest(value));
    check_sorted_round_trip(value, orvane::dump_signature(value));
    return 0;
}
