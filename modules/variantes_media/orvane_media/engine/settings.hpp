#pragma once
// The settings of one job: validated once when made, never changed after.

#include "orvane_media/json.hpp"

#include <cstdint>
#include <string>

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

    int count() const { return count_; }
    const std::string& preset() const { return preset_; }
    const std::string& layout() const { return layout_; }
    const std::string& fit() const { return fit_; }
    bool crop() const { return crop_; }
    bool brightness() const { return brightness_; }
    bool contrast() const { return contrast_; }
    bool saturation() const { return saturation_; }
    bool grain() const { return grain_; }
    bool mirror() const { return mirror_; }
    bool speed() const { return speed_; }
    bool pitch() const { return pitch_; }
    std::int64_t seed() const { return seed_; }

    // The 13 fields in their declared order.
    Json to_json() const;

private:
    int count_;
    std::string preset_, layout_, fit_;
    bool crop_, brightness_, contrast_, saturation_, grain_, mirror_, speed_, pitch_;
    std::int64_t seed_;
};

}  // namespace orvane
