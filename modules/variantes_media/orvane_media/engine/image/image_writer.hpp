#pragma once
// Writes an RGBA picture as a new file that holds its pixels and nothing else.

#include "orvane_media/engine/image/rgba_image.hpp"

#include <filesystem>
#include <string>

namespace orvane {

class TreeFolder;

// The format follows the lower-cased suffix: ".jpg" and ".jpeg" give JPEG
// (over black, quality 95, 4:4:4), ".webp" lossless WebP at its lowest effort,
// anything else PNG with the writer's defaults.
// The file `name` is made in the held `folder` with no link followed: it
// must not exist yet, and whatever stands there is never replaced (OsError).
void write_image(const RgbaImage& image, const TreeFolder& folder, const std::string& name);
// The same for `output` in a folder held for this one write.
void write_image(const RgbaImage& image, const std::filesystem::path& output);

}  // namespace orvane
