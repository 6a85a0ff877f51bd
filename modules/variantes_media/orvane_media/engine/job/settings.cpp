/*
 * Validates a job's settings against one table of rules, field by field in rank order, and throws
 * the text of the first refusal. from_dict only places raw values into their fields, so every
 * value, including one of the wrong kind, reaches the same checks in the constructor. to_json
 * writes the validated values back.
 */
#include "orvane_media/engine/job/settings.hpp"

#include "orvane_media/engine/system/errors.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace orvane {

namespace {

// whole takes an integer in a range, choice takes one of up to three texts, and flag takes a
// boolean.
enum class Kind { whole, choice, flag };

// One field: its name, what it takes, where it lives and when it is checked
// (`rank`: lower first; the defaults are those of `Settings::Fields`).
struct FieldRule {
    std::string_view name;
    // The pointer reaches the same field in both the raw and the validated Fields.
    Json Settings::Fields::*member;
    Kind kind;
    int rank;
    const char* refusal = nullptr;  // a flag's text names the flag
    std::int64_t low = 0, high = 0;
    std::array<std::string_view, 3> choices{};
};

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr const char* kBadShape = "Réglage ou format de cadrage inconnu.";

using F = Settings::Fields;
// Ranks order the refusals: when a count of 0 and a seed of −1 are both wrong, the count's text
// wins. Preset and layout share kBadShape, so a refusal of either gives the same text.
const std::array<FieldRule, 13> kRules{{
    {"count", &F::count, Kind::whole, 0, "Choisir entre 1 et 100 variantes par source.", 1, 100},
    {"preset", &F::preset, Kind::choice, 2, kBadShape, 0, 0, {"light", "balanced"}},
    {"layout", &F::layout, Kind::choice, 2, kBadShape, 0, 0, {"square", "original", "vertical"}},
    {"fit", &F::fit, Kind::choice, 3, "Choisir des marges ou un recadrage.", 0, 0, {"pad", "crop"}},
    {"crop", &F::crop, Kind::flag, 4},
    {"brightness", &F::brightness, Kind::flag, 4},
    {"contrast", &F::contrast, Kind::flag, 4},
    {"saturation", &F::saturation, Kind::flag, 4},
    {"grain", &F::grain, Kind::flag, 4},
    {"mirror", &F::mirror, Kind::flag, 4},
    {"speed", &F::speed, Kind::flag, 4},
    {"pitch", &F::pitch, Kind::flag, 4},
    {"seed", &F::seed, Kind::whole, 1, "La graine doit être un entier entre 0 et 2⁶³ − 1.", 0, kLargest},
}};
// This must equal the highest rank in kRules; a rule ranked above it would never be checked and
// would keep its default.
constexpr int kLastRank = 4;

// An integer in [low, high]; booleans and decimals are refused even when they
// equal an accepted number.
bool integer_within(const Json& value, std::int64_t low, std::int64_t high)
{
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // An unsigned value above the int64 maximum is refused before the cast, so 2^63 is refused
        // even for the seed.
        return n <= static_cast<std::uint64_t>(kLargest) && static_cast<std::int64_t>(n) >= low
               && static_cast<std::int64_t>(n) <= high;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n >= low && n <= high;
    }
    // Booleans and decimals such as 3.0 end up here.
    return false;
}

bool text_among(const Json& value, const std::array<std::string_view, 3>& allowed)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto choice : allowed)
        if (!choice.empty() && text == choice)
            return true;
    return false;
}

// The value in its own kind: whole numbers as signed integers.
Json checked(const FieldRule& rule, const Json& value)
{
    switch (rule.kind) {
    case Kind::whole:
        if (!integer_within(value, rule.low, rule.high))
            throw MediaError(rule.refusal);
        // The value is stored as signed, so an unsigned input comes back signed from to_json and
        // seed().
        return Json(value.get<std::int64_t>());
    case Kind::choice:
        if (!text_among(value, rule.choices))
            throw MediaError(rule.refusal);
        return value;
    case Kind::flag:
        if (!value.is_boolean())
            throw MediaError(std::string(rule.name) + " doit être un booléen.");
        return value;
    }
    return value;
}

}  // namespace

Settings::Settings(const Fields& fields)
{
    // values_ starts at the defaults of Fields, and each rank's rules apply in table order.
    for (int rank = 0; rank <= kLastRank; ++rank)
        for (const auto& rule : kRules)
            if (rule.rank == rank)
                values_.*rule.member = checked(rule, fields.*rule.member);
}

Json* Settings::field(Fields& fields, std::string_view name)
{
    for (const auto& rule : kRules)
        if (rule.name == name)
            return &(fields.*rule.member);
    return nullptr;
}

Settings Settings::from_dict(const Json& mapping)
{
    if (!mapping.is_object())
        throw MediaError("Réglages inconnus.");
    Fields fields;
    for (const auto& [key, value] : mapping.items()) {
        // Keys that are not given keep the defaults of Fields.
        Json* slot = field(fields, key);
        if (!slot)
            throw MediaError("Réglages inconnus.");
        *slot = value;
    }
    return Settings(fields);
}

Json Settings::to_json() const
{
    Json out = Json::object();
    for (const auto& rule : kRules)
        out[std::string(rule.name)] = values_.*rule.member;
    return out;
}

}  // namespace orvane
