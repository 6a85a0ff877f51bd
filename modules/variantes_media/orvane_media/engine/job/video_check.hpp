#pragma once
// The proof of a video export: its size, length, audio and tags as probed and
// a decode from end to end, then how different it looks from its source at
// three points in time; both files reached through descriptors the job holds.

#include "orvane_media/engine/job/recipe.hpp"

namespace orvane {

class Batch;
class Engine;
class HeldPath;

// The validation record of a video export that passed; MediaError with the
// refusal text, or the runner's, otherwise.
Json verify_video_export(const Engine& engine, const HeldPath& exported, const Json& info, const Recipe& recipe,
                         Batch& job, bool preview);

// The visual-sample record of a video: dHash distances of single frames taken
// at a fifth, half and four fifths of the rendered span.
Json video_visual_sample(const Engine& engine, const HeldPath& source, const HeldPath& exported, const Json& info,
                         const Recipe& recipe, Batch& job, bool preview);

}  // namespace orvane
