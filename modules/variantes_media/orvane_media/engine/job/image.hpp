#pragma once
// The image pipeline: one photo and one recipe give one variant file.

#include "orvane_media/engine/image/oriented_rgba.hpp"
#include "orvane_media/engine/job/recipe.hpp"

#include <vips/vips8>

#include <filesystem>
#include <string>

namespace orvane {

class TreeFolder;

// Opens a photo, its format told by its content. The header is read, not the
// pixels; a picture over twice MAX_PIXELS is refused with MediaError before
// anything is decoded. A path that holds no regular file, or none that can be
// read, fails with VError as an undecodable one does.
vips::VImage open_image(const std::filesystem::path& path);
// The same from the open `file`, from its first byte on, its position left as
// it is. libvips keeps a descriptor of its own, so the image may outlive
// `file`; its reads end once this thread's image work is stopped.
vips::VImage open_image(int file);

// Applies `recipe` (zoom, x, y, dimensions, layout, fit, brightness,
// contrast, saturation, grain, mirror, seed) to the photo at `source` and
// writes the result to `output`, which must not exist; its suffix chooses the
// format. The same photo and recipe always give the same bytes.
void image_variant(const std::filesystem::path& source, const std::filesystem::path& output, const Recipe& recipe);

// The same from the photo's pixels after oriented_rgba, which stay as they
// are, into the new file `name` of the held `folder`.
void image_variant(const RgbaImage& photo, const TreeFolder& folder, const std::string& name, const Recipe& recipe);

}  // namespace orvane
