#pragma once
// Export verification and the visual sample of a variant.

#include "orvane_media/engine/recipe.hpp"

#include <filesystem>

namespace orvane {

class Batch;
class Engine;

// The validation record of an export that passed; MediaError otherwise.
Json verify(const Engine& engine, const std::filesystem::path& output, const Json& info, const Recipe& recipe,
            Batch& job, bool preview);

// How different the export looks from its source; MediaError when sampling
// fails.
Json visual_sample(const Engine& engine, const std::filesystem::path& source, const std::filesystem::path& output,
                   const Json& info, const Recipe& recipe, Batch& job, bool preview);

}  // namespace orvane
