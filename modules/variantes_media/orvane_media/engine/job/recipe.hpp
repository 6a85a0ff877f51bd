#pragma once
// One variant's recipe: small changes drawn from the job's seed, the source's
// bytes, the variant's index and an attempt number, so the same inputs always
// give the same variant.

#include "orvane_media/engine/job/settings.hpp"
#include "orvane_media/json.hpp"

#include <cstdint>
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

// A number as the recipe's JSON holds it: a switched-off change is the integer
// 0 or 1 and prints without a point, a drawn one is a double and keeps it.
struct RecipeNumber {
    double value;
    bool integer;
};

RecipeNumber number_of(const Json& value);

// As the JSON writer prints the same value.
std::string format_number(RecipeNumber number);

// The recipe as the image, video and verification steps take it.
struct Recipe {
    std::uint64_t seed;
    RecipeNumber zoom;
    RecipeNumber x;
    RecipeNumber y;
    RecipeNumber brightness;
    RecipeNumber contrast;
    RecipeNumber saturation;
    RecipeNumber grain;
    bool mirror;
    RecipeNumber speed;
    RecipeNumber pitch;
    std::string layout;
    std::string fit;
    Size dimensions;
};

// Every member of a recipe's JSON form but its `version`.
Recipe read_recipe(const Json& recipe);

}  // namespace orvane
