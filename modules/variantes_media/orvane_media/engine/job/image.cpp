#include "orvane_media/engine/job/image.hpp"

#include "orvane_media/engine/image/blend.hpp"
#include "orvane_media/engine/image/file_source.hpp"
#include "orvane_media/engine/image/grain.hpp"
#include "orvane_media/engine/image/image_writer.hpp"
#include "orvane_media/engine/image/layout.hpp"
#include "orvane_media/engine/image/resample.hpp"
#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/image/webp_pixels.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/regular_file.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace orvane {

namespace {

// Recipes never ask for less than 2; a frame of no pixels has no picture.
void check_dimensions(const Size& size)
{
    if (size.width < 1 || size.height < 1)
        throw std::invalid_argument("recipe dimensions must be positive");
}

void mirror(RgbaImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(image.row(y));
        std::reverse(p, p + image.width());
    }
}

// Zoom window and layout: the photo resampled into a fresh frame of the
// recipe's size, transparent black around a padded picture.
RgbaImage framed(const RgbaImage& photo, const Recipe& r)
{
    PixelWindow window{0, 0, photo.width(), photo.height()};
    if (r.zoom.value != 1.0)
        window = zoom_window(photo.width(), photo.height(), r.zoom.value, r.x.value, r.y.value);
    const RgbaView picture = view_of(photo, window.left, window.top, window.width, window.height);
    const Size& size = r.dimensions;
    const Placement placement = place(picture.width, picture.height, size.width, size.height, r.layout, r.fit);
    RgbaImage frame(size.width, size.height);
    resample_rgba(picture, placement.source, Filter::lanczos3, frame, placement.target.left, placement.target.top,
                  placement.target.width, placement.target.height);
    return frame;
}

// The colour steps, grain and mirror on the framed picture, then the file.
void finish_variant(RgbaImage image, const Recipe& r, const TreeFolder& folder, const std::string& name)
{
    if (r.brightness.value != 0.0)
        blend_brightness(image, 1.0 + r.brightness.value);
    if (r.contrast.value != 1.0)
        blend_contrast(image, r.contrast.value);
    if (r.saturation.value != 1.0)
        blend_saturation(image, r.saturation.value);
    if (r.grain.value != 0.0)
        blend_noise(image, grain_noise(r.seed, image.width(), image.height()), r.grain.value / 100.0);
    if (r.mirror)
        mirror(image);
    write_image(image, folder, name);
}

}  // namespace

vips::VImage open_image(const std::filesystem::path& path)
{
    // A file that cannot be read fails as the decoder's own failures do.
    FileDescriptor file;
    try {
        file = open_regular_file(path);
    } catch (const OsError& error) {
        throw vips::VError(error.what());
    }
    if (!file)
        throw vips::VError(path.string() + " is not a regular file");
    return open_image(file.get());
}

vips::VImage open_image(int file)
{
    ensure_vips();
    // A descriptor, not a file name: no part of a path is taken for loader
    // options, and libvips cannot open the name again to find another file.
    // Any failure to read a picture to its end fails; warnings do not, a
    // file that decodes whole may carry some (bytes before a marker, an
    // unknown JFIF version, a bad text keyword).
    vips::VImage image;
    try {
        image = vips::VImage::new_from_source(
            file_source(file), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    } catch (const vips::VError&) {
        check_work_stop();  // a read refused for the stop
        throw;
    }
    if (static_cast<std::int64_t>(image.width()) * image.height() > 2 * MAX_PIXELS)
        throw MediaError("Image invalide ou trop grande.");
    keep_webp_file(image, file);
    return image;
}

void image_variant(const std::filesystem::path& source, const std::filesystem::path& output, const Recipe& recipe)
{
    check_dimensions(recipe.dimensions);
    finish_variant(framed(oriented_rgba(open_image(source)), recipe), recipe, TreeFolder::open(output.parent_path()),
                   output.filename().string());
}

void image_variant(const RgbaImage& photo, const TreeFolder& folder, const std::string& name, const Recipe& recipe)
{
    check_dimensions(recipe.dimensions);
    finish_variant(framed(photo, recipe), recipe, folder, name);
}

}  // namespace orvane
