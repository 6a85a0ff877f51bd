#pragma once
// Export verification and the visual sample of a variant.

#include "orvane_media/engine/job/recipe.hpp"

namespace orvane {

class Batch;
class Engine;
class HeldPath;

// The validation record of an export that passed; MediaError otherwise.
Json verify(const Engine& engine, const HeldPath& exported, const Json& info, const Recipe& recipe, Batch& job,
            bool preview);

// How different the export looks from its source; MediaError when sampling
// fails.
Json visual_sample(const Engine& engine, const HeldPath& source, const HeldPath& exported, const Json& info,
                   const Recipe& recipe, Batch& job, bool preview);

}  // namespace orvane
