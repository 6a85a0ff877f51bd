#pragma once
// One variant of one source, made from its recipe and proved sound: rendered
// or encoded, verified, hashed and compared with its source.

#include "orvane_media/engine/job/recipe.hpp"

#include <filesystem>
#include <string>

namespace orvane {

class Batch;
class Engine;
class PreparedSource;
class TreeFolder;
struct SourceFile;

// The render result: `elapsed_seconds`, `validation`, `sha256` and
// `visual_sample`, for a variant written to the new file `name` of the held
// `folder`. The source is read from its open file, and every child program
// reaches both files through descriptors, never through a path. The photo's
// prepared image comes from `prepared`, which keeps it for the source's
// further variants. Throws Cancelled when the job is stopped, MediaError for
// a failed encode or verification; other errors pass through. Whatever was
// written stays for the caller.
Json render(const Engine& engine, const SourceFile& source, const Json& info, const TreeFolder& folder,
            const std::string& name, const Recipe& recipe, Batch& job, bool preview, PreparedSource& prepared);

// The same from the paths of the source and of the new `output`, each opened
// once here.
Json render(const Engine& engine, const std::filesystem::path& source, const Json& info,
            const std::filesystem::path& output, const Recipe& recipe, Batch& job, bool preview = false);

// The extension of a variant's file: the source's own, lower-cased, for an
// image; ".mp4" for every video, whatever its container.
std::string variant_extension(const std::filesystem::path& source, const Json& info);

}  // namespace orvane
