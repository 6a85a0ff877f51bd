/*
 * Makes one picture variant from a JSON recipe. The recipe is read and checked, the photo is cut
 * to its zoom window, then resampled with Lanczos into a frame of the recipe's size and layout.
 * Brightness, contrast, saturation, grain and mirror are then applied in that order, and the
 * result is written to `output`. One `image_variant` opens and orients the source file itself; the
 * other takes a photo already in memory, so the same decoded photo can serve several recipes.
 */
#include "orvane_media/engine/image.hpp"

#include "orvane_media/engine/blend.hpp"
#include "orvane_media/engine/errors.hpp"
#include "orvane_media/engine/grain.hpp"
#include "orvane_media/engine/image_writer.hpp"
#include "orvane_media/engine/layout.hpp"
#include "orvane_media/engine/limits.hpp"
#include "orvane_media/engine/resample.hpp"
#include "orvane_media/engine/vips_library.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane {

namespace {

struct Recipe {
    double zoom;
    double x;
    double y;
    int width;
    int height;
    std::string layout;
    std::string fit;
    double brightness;
    double contrast;
    double saturation;
    double grain;
    bool mirror;
    std::uint64_t seed;
};

// "dimensions" is a [width, height] array. A missing key or a value of the wrong type fails in
// `at` or `get` before any pixel work.
Recipe read_recipe(const Json& recipe)
{
    const Json& size = recipe.at("dimensions");
    Recipe r{recipe.at("zoom").get<double>(),
             recipe.at("x").get<double>(),
             recipe.at("y").get<double>(),
             size.at(0).get<int>(),
             size.at(1).get<int>(),
             recipe.at("layout").get<std::string>(),
             recipe.at("fit").get<std::string>(),
             recipe.at("brightness").get<double>(),
             recipe.at("contrast").get<double>(),
             recipe.at("saturation").get<double>(),
             recipe.at("grain").get<double>(),
             recipe.at("mirror").get<bool>(),
             recipe.at("seed").get<std::uint64_t>()};
    // Recipes never ask for less than 2; a frame of no pixels has no picture.
    if (r.width < 1 || r.height < 1)
        throw std::invalid_argument("recipe dimensions must be positive");
    return r;
}

// Each row is reversed as 32-bit words, so every RGBA pixel moves as a whole and its channel order
// stays unchanged.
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
    // A zoom of exactly 1.0 keeps the whole photo; any other zoom takes a sub-window centred from
    // x and y.
    PixelWindow window{0, 0, photo.width(), photo.height()};
    if (r.zoom != 1.0)
        window = zoom_window(photo.width(), photo.height(), r.zoom, r.x, r.y);
    const RgbaView picture = view_of(photo, window.left, window.top, window.width, window.height);
    const Placement placement = place(picture.width, picture.height, r.width, r.height, r.layout, r.fit);
    RgbaImage frame(r.width, r.height);
    resample_rgba(picture, placement.source, Filter::lanczos3, frame, placement.target.left, placement.target.top,
                  placement.target.width, placement.target.height);
    return frame;
}

// The colour steps, grain and mirror on the framed picture, then the file.
void finish_variant(RgbaImage image, const Recipe& r, const std::filesystem::path& output)
{
    // Each step is skipped at its neutral value. Brightness enters as 1 + b, so 0.2 becomes a
    // factor of 1.2. Grain is a percentage, so 25 becomes 0.25. Contrast comes after brightness,
    // so its mean luma is the brightened one.
    if (r.brightness != 0.0)
        blend_brightness(image, 1.0 + r.brightness);
    if (r.contrast != 1.0)
        blend_contrast(image, r.contrast);
    if (r.saturation != 1.0)
        blend_saturation(image, r.saturation);
    if (r.grain != 0.0)
        blend_noise(image, grain_noise(r.seed, image.width(), image.height()), r.grain / 100.0);
    // Mirroring comes after grain, so the seeded noise pattern is flipped along with the picture.
    if (r.mirror)
        mirror(image);
    write_image(image, output);
}

}  // namespace

vips::VImage open_image(const std::filesystem::path& path)
{
    ensure_vips();
    // Read through a source, not a file name, so that no part of the path is
    // taken for loader options.
    auto source = vips::VSource::new_from_file(path.c_str());
    // Sequential access reads the picture top to bottom once, and a truncated file fails instead
    // of being padded.
    auto image = vips::VImage::new_from_source(
        source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    // The product is taken in 64 bits so that large dimensions cannot overflow an int.
    if (static_cast<std::int64_t>(image.width()) * image.height() > 2 * MAX_PIXELS)
        throw MediaError("Image invalide ou trop grande.");
    return image;
}

void image_variant(const std::filesystem::path& source, const std::filesystem::path& output, const Json& recipe)
{
    const Recipe r = read_recipe(recipe);
    finish_variant(framed(oriented_rgba(open_image(source)), r), r, output);
}

void image_variant(const RgbaImage& photo, const std::filesystem::path& output, const Json& recipe)
{
    const Recipe r = read_recipe(recipe);
    finish_variant(framed(photo, r), r, output);
}

}  // namespace orvane
