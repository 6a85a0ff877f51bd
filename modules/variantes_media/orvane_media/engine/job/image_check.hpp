#pragma once
// The proof of an image export: its size and the absence of private metadata,
// then how different it looks from its source.

#include "orvane_media/engine/job/recipe.hpp"

#include <vips/vips8>

#include <cstdint>
#include <filesystem>

namespace orvane {

// Decodes the whole export; MediaError "Vérification image : dimensions ou
// métadonnées incorrectes." when its size is not the recipe's `dimensions` or
// it carries EXIF or XMP. The validation record otherwise.
Json verify_image_export(const std::filesystem::path& export_path, const Recipe& recipe);

// Every pixel of the export decoded into memory, once for both checks below.
vips::VImage decode_export(const std::filesystem::path& export_path);
// The same from the export's open file.
vips::VImage decode_export(int file);

// The same checks on an export that decode_export has read.
Json verify_image_export(const vips::VImage& stored, const Recipe& recipe);

// The visual-sample record of an image: the dHash distance between the
// source as the viewer sees it and the export as stored.
Json image_visual_sample(const std::filesystem::path& source, const std::filesystem::path& export_path);

// The same from the source's hash and an export that decode_export has read.
Json image_visual_sample(std::uint64_t source_hash, const vips::VImage& stored);

}  // namespace orvane
