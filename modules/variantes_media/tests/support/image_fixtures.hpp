#pragma once
// Pictures made and read back at test time with libvips.

#include "support/scratch_folder.hpp"

#include "orvane_media/engine/image/rgba_image.hpp"

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace image_fixtures {

using Scratch = orvane::test::ScratchFolder;

struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

// An RGBA picture whose pixel (x, y) is `paint(x, y)`.
orvane::RgbaImage painted(int width, int height, const std::function<Pixel(int, int)>& paint);

Pixel pixel_at(const orvane::RgbaImage& image, int x, int y);

// Display pixel (x, y) of a stored w × h picture with EXIF `orientation`
// comes from this stored pixel.
std::pair<int, int> stored_of(int orientation, int x, int y, int w, int h);

// The picture as a libvips image of `bands` bands (1 grey, 2 grey + alpha,
// 3 RGB, 4 RGBA), taken from R (grey) and A.
vips::VImage to_vips(const orvane::RgbaImage& image, int bands = 4);

// The pixels of a file as stored, no orientation or profile applied, as RGBA.
orvane::RgbaImage stored_rgba(const std::filesystem::path& path);

// Saves through libvips by the suffix, with the saver's options.
void save(const vips::VImage& image, const std::filesystem::path& path, vips::VOption* options = nullptr);

// A copy of `image` carrying `bytes` as the metadata blob `name`.
vips::VImage with_blob(const vips::VImage& image, const char* name, const std::string& bytes);

// One of libvips's built-in ICC profiles ("srgb", "p3", "cmyk").
std::string builtin_profile(const char* name);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// An 8-bit PNG written byte by byte, for what libvips will not write (a
// palette with transparency, a profile that does not fit): `samples` row by
// row for the PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey + alpha,
// 6 RGBA); a palette's alpha values go into tRNS; an iCCP chunk when
// `profile` is not empty.
std::string png_bytes(int width, int height, int colour_type, const std::string& samples,
                      const std::vector<Pixel>& palette = {}, const std::string& profile = {});

// A JPEG file with `profile` inserted as its ICC segment, unchecked (libvips
// will not write a damaged or unfitting profile, and libpng drops one).
std::string jpeg_with_profile(const std::string& jpeg, const std::string& profile);

// One PNG chunk: its data's length, its type, the data and its CRC.
std::string png_chunk(const std::string& type, const std::string& data);

// `png` with `chunks` inserted before its first IDAT chunk.
std::string before_image_data(const std::string& png, const std::string& chunks);

// A JPEG (8 bits, 3 components, baseline or progressive, Huffman or
// arithmetic-coded) whose frame header claims `width` × `height` over the
// data of the picture as it is.
std::string claiming_size(std::string jpeg, unsigned width, unsigned height);

// The chunk types of a PNG file, in order.
std::vector<std::string> png_chunks(const std::string& png);

}  // namespace image_fixtures
