#include "support/image_fixtures.hpp"

#include "orvane_media/engine/vips_library.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace image_fixtures {

Scratch::Scratch()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-image-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

Scratch::~Scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

orvane::RgbaImage painted(int width, int height, const std::function<Pixel(int, int)>& paint)
{
    orvane::RgbaImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = paint(x, y);
            std::uint8_t* q = image.row(y) + x * 4;
            q[0] = p.r;
            q[1] = p.g;
            q[2] = p.b;
            q[3] = p.a;
        }
    return image;
}

Pixel pixel_at(const orvane::RgbaImage& image, int x, int y)
{
    const std::uint8_t* q = image.row(y) + x * 4;
    return {q[0], q[1], q[2], q[3]};
}

vips::VImage to_vips(const orvane::RgbaImage& image, int bands)
{
    orvane::ensure_vips();
    auto rgba = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.data()), image.size(), image.width(),
                                              image.height(), 4, VIPS_FORMAT_UCHAR)
                    .copy_memory();
    switch (bands) {
    case 1:
        return rgba.extract_band(0).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    case 2:
        return rgba.extract_band(0).bandjoin(rgba.extract_band(3)).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    case 3:
        return rgba.extract_band(0, vips::VImage::option()->set("n", 3));
    default:
        return rgba;
    }
}

orvane::RgbaImage stored_rgba(const std::filesystem::path& path)
{
    orvane::ensure_vips();
    auto image = vips::VImage::new_from_file(path.c_str());
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() < 3)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!image.has_alpha())
        image = image.bandjoin_const({255});
    image = image.cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    void* pixels = image.write_to_memory(&size);
    return orvane::RgbaImage::adopt(image.width(), image.height(), pixels);
}

void save(const vips::VImage& image, const std::filesystem::path& path, vips::VOption* options)
{
    image.write_to_file(path.c_str(), options);
}

vips::VImage with_blob(const vips::VImage& image, const char* name, const std::string& bytes)
{
    vips::VImage copy = image.copy();
    vips_image_set_blob_copy(copy.get_image(), name, bytes.data(), bytes.size());
    return copy;
}

std::string builtin_profile(const char* name)
{
    orvane::ensure_vips();
    VipsBlob* blob = nullptr;
    if (vips_profile_load(name, &blob, nullptr) != 0 || !blob)
        throw std::runtime_error(std::string("no built-in profile ") + name);
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    std::string bytes(static_cast<const char*>(data), length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> png_chunks(const std::string& png)
{
    std::vector<std::string> types;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<unsigned char>(png[at + i]);
        types.push_back(png.substr(at + 4, 4));
        at += length + 12;
    }
    return types;
}

}  // namespace image_fixtures
