/*
 * Validates a job's settings from JSON. from_dict places each known key into a Fields record of
 * raw JSON values, and the constructor checks every range and allowed text before copying
 * anything, so a Settings object exists only with accepted values. Any refusal is a MediaError
 * carrying the French text of the first field that failed. to_json writes the accepted values back
 * under the same keys, so from_dict(to_json()) rebuilds equal settings.
 */
#include "orvane_media/engine/settings.hpp"

#include "orvane_media/engine/errors.hpp"

#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace orvane {

namespace {

// An integer in [low, high]; booleans and decimals are refused even when they
// equal an accepted number.
bool integer_within(const Json& value, std::int64_t low, std::int64_t high)
{
    // An unsigned value above INT64_MAX is refused before the cast, so 2^64 − 1 cannot wrap to −1
    // and then be compared as a small number.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               && static_cast<std::int64_t>(n) >= low && static_cast<std::int64_t>(n) <= high;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n >= low && n <= high;
    }
    // Decimals, booleans, strings, null and containers all fall through to here.
    return false;
}

bool text_among(const Json& value, std::initializer_list<std::string_view> allowed)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto choice : allowed)
        if (text == choice)
            return true;
    return false;
}

// Unlike the other checks, this one throws by itself, and it puts the field name in the text.
bool flag(const Json& value, const char* name)
{
    if (!value.is_boolean())
        throw MediaError(std::string(name) + " doit être un booléen.");
    return value.get<bool>();
}

}  // namespace

Settings::Settings(const Fields& f)
{
    if (!integer_within(f.count, 1, 100))
        throw MediaError("Choisir entre 1 et 100 variantes par source.");
    // The upper bound is INT64_MAX, so only negatives, decimals and non-numbers fail here.
    if (!integer_within(f.seed, 0, std::numeric_limits<std::int64_t>::max()))
        throw MediaError("La graine doit être un entier entre 0 et 2⁶³ − 1.");
    // Preset and layout share one text, so the message does not say which of the two was refused.
    if (!text_among(f.preset, {"light", "balanced"}) || !text_among(f.layout, {"square", "original", "vertical"}))
        throw MediaError("Réglage ou format de cadrage inconnu.");
    if (!text_among(f.fit, {"pad", "crop"}))
        throw MediaError("Choisir des marges ou un recadrage.");

    crop_ = flag(f.crop, "crop");
    brightness_ = flag(f.brightness, "brightness");
    contrast_ = flag(f.contrast, "contrast");
    saturation_ = flag(f.saturation, "saturation");
    grain_ = flag(f.grain, "grain");
    mirror_ = flag(f.mirror, "mirror");
    speed_ = flag(f.speed, "speed");
    pitch_ = flag(f.pitch, "pitch");

    // The conversions come only after every check, so count, already known to be within 1..100,
    // fits in int.
    count_ = f.count.get<int>();
    seed_ = f.seed.get<std::int64_t>();
    preset_ = f.preset.get<std::string>();
    layout_ = f.layout.get<std::string>();
    fit_ = f.fit.get<std::string>();
}

Settings Settings::from_dict(const Json& mapping)
{
    if (!mapping.is_object())
        throw MediaError("Réglages inconnus.");
    Fields f;
    // Keys absent from the mapping keep the defaults of Fields: {"count": 5} gives five variants
    // with preset "light", fit "pad" and seed 42.
    const std::array<std::pair<std::string_view, Json*>, 13> slots{{
        {"count", &f.count},
        {"preset", &f.preset},
        {"layout", &f.layout},
        {"fit", &f.fit},
        {"crop", &f.crop},
        {"brightness", &f.brightness},
        {"contrast", &f.contrast},
        {"saturation", &f.saturation},
        {"grain", &f.grain},
        {"mirror", &f.mirror},
        {"speed", &f.speed},
        {"pitch", &f.pitch},
        {"seed", &f.seed},
    }};
    for (const auto& [key, value] : mapping.items()) {
        Json* slot = nullptr;
        for (const auto& [name, field] : slots)
            if (key == name)
                slot = field;
        // An unknown key is refused even when every other key is valid.
        if (!slot)
            throw MediaError("Réglages inconnus.");
        *slot = value;
    }
    return Settings(f);
}

Json Settings::to_json() const
{
    return Json{
        {"count", count_},
        {"preset", preset_},
        {"layout", layout_},
        {"fit", fit_},
        {"crop", crop_},
        {"brightness", brightness_},
        {"contrast", contrast_},
        {"saturation", saturation_},
        {"grain", grain_},
        {"mirror", mirror_},
        {"speed", speed_},
        {"pitch", pitch_},
        {"seed", seed_},
    };
}

}  // namespace orvane
