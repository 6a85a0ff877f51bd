#pragma once
// The settings of one job: validated once when made, never changed after.

#include "orvane_media/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

class Settings {
public:
    // Every field as a JSON value, so that a value of the wrong kind (a
    // boolean count, a list as preset) reaches the validation and gets its text.
    struct Fields {
        Json count = 3;
        Json preset = "light";
        Json layout = "original";
        Json fit = "pad";
        Json crop = true;
        Json brightness = true;
        Json contrast = true;
        Json saturation = true;
        Json grain = false;
        Json mirror = false;
        Json speed = false;
        Json pitch = false;
        Json seed = 42;
    };

    Settings() : Settings(Fields{}) {}
    // Throws MediaError with the text of the first field refused.
    explicit Settings(const Fields& fields);

    // A mapping of field names; any other key, or a value that is not a
    // mapping, fails with "Réglages inconnus.".
    static Settings from_dict(const Json& mapping);

    int count() const { return values_.count.get<int>(); }
    const std::string& preset() const { return values_.preset.get_ref<const std::string&>(); }
    const std::string& layout() const { return values_.layout.get_ref<const std::string&>(); }
    const std::string& fit() const { return values_.fit.get_ref<const std::string&>(); }
    bool crop() const { return values_.crop.get<bool>(); }
    bool brightness() const { return values_.brightness.get<bool>(); }
    bool contrast() const { return values_.contrast.get<bool>(); }
    bool saturation() const { return values_.saturation.get<bool>(); }
    bool grain() const { return values_.grain.get<bool>(); }
    bool mirror() const { return values_.mirror.get<bool>(); }
    bool speed() const { return values_.speed.get<bool>(); }
    bool pitch() const { return values_.pitch.get<bool>(); }
    std::int64_t seed() const { return values_.seed.get<std::int64_t>(); }

    // The 13 fields in their declared order.
    Json to_json() const;

    // The field of that name in `fields`; null for no such field.
    static Json* field(Fields& fields, std::string_view name);

private:
    Fields values_;  // validated, each of its own kind
};

}  // namespace orvane
