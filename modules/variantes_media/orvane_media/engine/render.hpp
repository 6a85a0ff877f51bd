#pragma once
// One variant of one source, made from its recipe and proved sound: rendered
// or encoded, verified, hashed and compared with its source.

#include "orvane_media/engine/recipe.hpp"

#include <filesystem>
#include <string>

namespace orvane {

class Batch;
class Engine;
class PreparedSource;

// The render result: `elapsed_seconds`, `validation`, `sha256` and
// `visual_sample`. `output` must not exist yet. Throws Cancelled when the job
// is stopped, MediaError for a failed encode or verification; other errors
// pass through. Whatever was written to `output` stays for the caller.
Json render(const Engine& engine, const std::filesystem::path& source, const Json& info,
            const std::filesystem::path& output, const Recipe& recipe, Batch& job, bool preview = false);

// The same, taking a photo's prepared image from `prepared`, which keeps it
// for the source's further variants.
Json render(const Engine& engine, const std::filesystem::path& source, const Json& info,
            const std::filesystem::path& output, const Recipe& recipe, Batch& job, bool preview,
            PreparedSource& prepared);

// The extension of a variant's file: the source's own, lower-cased, for an
// image; ".mp4" for every video, whatever its container.
std::string variant_extension(const std::filesystem::path& source, const Json& info);

}  // namespace orvane
