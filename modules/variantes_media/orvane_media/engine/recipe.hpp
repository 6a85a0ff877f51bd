#pragma once
// One variant's recipe: small changes drawn from the job's seed, the source's
// bytes, the variant's index and an attempt number, so the same inputs always
// give the same variant.

#include "orvane_media/engine/settings.hpp"
#include "orvane_media/json.hpp"

#include <string>

namespace orvane {

struct Size {
    int width;
    int height;
};

// Output size for a source-info record (its `width`, `height` and `kind`).
Size dimensions(const Json& source, const Settings& settings);

// Reads `sha256`, `kind`, `audio`, `width` and `height` of the source-info record.
Json recipe(const Json& source, const Settings& settings, int index, int attempt = 0);

// Two recipes with equal signatures make the same variant.
std::string signature(const Json& recipe);

}  // namespace orvane
