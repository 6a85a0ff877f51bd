/*
 * Builds test pictures in memory and on disk: RGBA buffers painted pixel by pixel, libvips images
 * made from them or read back as stored RGBA, and PNG and JPEG files assembled byte by byte where
 * libvips cannot write what a test needs. The PNG writer frames each chunk with its length and CRC
 * and packs pixel rows into uncompressed zlib blocks; the JPEG helpers splice marker segments into
 * an already encoded file. png_chunks walks a file's chunk framing back out so tests can check
 * which chunks are present.
 */
#include "support/image_fixtures.hpp"

#include "support/big_endian.hpp"

#include "orvane_media/engine/image/vips_library.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace image_fixtures {

using orvane::test::be16;
using orvane::test::be32;

orvane::RgbaImage painted(int width, int height, const std::function<Pixel(int, int)>& paint)
{
    orvane::RgbaImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = paint(x, y);
            // Four bytes per pixel in R, G, B, A order from row(y); no bounds are checked here or
            // in pixel_at.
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

std::pair<int, int> stored_of(int orientation, int x, int y, int w, int h)
{
    switch (orientation) {
    // w and h are the stored size. E.g. orientation 6 with w 4, h 3: display pixel (0, 0) comes
    // from stored (0, 2), and display (2, 0) from stored (0, 0).
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
    }
}

vips::VImage to_vips(const orvane::RgbaImage& image, int bands)
{
    orvane::ensure_vips();
    // A copy of the pixels: the picture may be a temporary.
    VipsImage* copy = vips_image_new_from_memory_copy(image.data(), image.size(), image.width(), image.height(), 4,
                                                      VIPS_FORMAT_UCHAR);
    if (!copy)
        throw vips::VError();
    vips::VImage rgba(copy);
    switch (bands) {
    // Grey is band 0, the red samples, tagged black-and-white; two bands add band 3, the alpha.
    case 1: return rgba.extract_band(0).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    case 2:
        return rgba.extract_band(0)
            .bandjoin(rgba.extract_band(3))
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    // n = 3 takes bands 0 to 2, leaving out alpha.
    case 3: return rgba.extract_band(0, vips::VImage::option()->set("n", 3));
    default: return rgba;
    }
}

orvane::RgbaImage stored_rgba(const std::filesystem::path& path)
{
    orvane::ensure_vips();
    auto image = vips::VImage::new_from_file(path.c_str());
    // CMYK, and grey with or without alpha, are turned into sRGB so the result has three colour
    // bands before an opaque alpha of 255 is added where none exists.
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() < 3)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!image.has_alpha())
        image = image.bandjoin_const({255});
    // Every band becomes unsigned 8-bit so the memory written out has RgbaImage's four bytes a
    // pixel.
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
    // Copying first leaves the caller's image and its metadata unchanged.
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
    // The bytes are copied into the string before the blob's reference is dropped.
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

namespace {

std::uint32_t crc32(const std::string& bytes)
{
    // Bit-by-bit CRC-32 as PNG chunks carry it; 0U - (crc & 1U) is all ones when the low bit is
    // set and zero otherwise, so the polynomial is XORed in only for odd values.
    std::uint32_t crc = 0xffffffffU;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}


}  // namespace

std::string png_chunk(const std::string& type, const std::string& data)
{
    // The CRC covers the type and data but not the length field; an empty IEND comes out as 12
    // bytes.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

std::string before_image_data(const std::string& png, const std::string& chunks)
{
    // Stepping back 4 bytes puts the insertion before the IDAT chunk's length field.
    const auto at = png.find("IDAT") - 4;
    return png.substr(0, at) + chunks + png.substr(at);
}

std::string claiming_size(std::string jpeg, unsigned width, unsigned height)
{
    std::size_t frame = std::string::npos;
    for (const char code : {'\xc0', '\xc2', '\xc9', '\xca'})
        frame = std::min(frame, jpeg.find(std::string{'\xff', code} + std::string("\x00\x11\x08", 3), 2));
    // Marker, length and precision take 5 bytes, so height then width, each two bytes big-endian,
    // are overwritten in place.
    jpeg.replace(frame + 5, 4, be16(height) + be16(width));
    return jpeg;
}

namespace {

// A zlib stream of stored (uncompressed) blocks.
std::string zlib_stored(const std::string& data)
{
    std::string out("\x78\x01", 2);
    std::size_t at = 0;
    do {
        // Stored blocks hold at most 65535 bytes; the do-while still writes one empty final block
        // for empty data.
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        // Each block's first byte marks whether it is last; LEN follows little-endian, then its
        // one's complement NLEN.
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    // Adler-32 of the uncompressed data, appended big-endian as the zlib trailer.
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return out + be32((b << 16) | a);
}

}  // namespace

std::string png_bytes(int width, int height, int colour_type, const std::string& samples,
                      const std::vector<Pixel>& palette, const std::string& profile)
{
    // Channels per pixel indexed by colour type: 0 gives 1, 2 gives 3, 3 gives 1 palette index, 4
    // gives 2, 6 gives 4.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::size_t row = static_cast<std::size_t>(width) * channels[colour_type];
    std::string ihdr = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height));
    // Bit depth 8, the colour type, then compression, filter and interlace methods all 0.
    ihdr += {'\x08', static_cast<char>(colour_type), '\0', '\0', '\0'};
    std::string rows;
    // Each row gets filter byte 0 ahead of its samples; a 10-pixel RGB row is 30 sample bytes, 31
    // in all.
    for (int y = 0; y < height; ++y)
        rows += '\0' + samples.substr(y * row, row);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
    // The profile is named icc, null-terminated, then compression method 0 and the zlib stream
    // follow.
    if (!profile.empty())
        png += png_chunk("iCCP", std::string("icc\0\0", 5) + zlib_stored(profile));
    if (!palette.empty()) {
        std::string plte, trns;
        for (const auto& p : palette) {
            plte += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
            // Each palette entry gives three bytes to PLTE and its alpha to tRNS, which is written
            // after PLTE as PNG requires.
            trns += static_cast<char>(p.a);
        }
        png += png_chunk("PLTE", plte) + png_chunk("tRNS", trns);
    }
    return png + png_chunk("IDAT", zlib_stored(rows)) + png_chunk("IEND", "");
}

std::string jpeg_with_profile(const std::string& jpeg, const std::string& profile)
{
    // APP2 segments of at most 65519 bytes of profile each, numbered from 1.
    constexpr std::size_t most = 65519;
    // Rounded-up count: a 70000-byte profile makes two segments of 65519 and 4481 bytes.
    const std::size_t count = (profile.size() + most - 1) / most;
    std::string segments;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string part = profile.substr(i * most, most);
        // The length field counts itself, the 12-byte identifier and the 2 sequence bytes; at most
        // 2 + 14 + 65519 = 65535, the largest that fits in 16 bits.
        const std::size_t length = 2 + 14 + part.size();
        segments += {'\xff', '\xe2', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
        segments += std::string("ICC_PROFILE\0", 12);
        segments += {static_cast<char>(i + 1), static_cast<char>(count)};
        segments += part;
    }
    // The segments go right after the 2-byte start-of-image marker.
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

std::vector<std::string> png_chunks(const std::string& png)
{
    std::vector<std::string> types;
    std::size_t at = 8;
    // Stops when fewer than 12 bytes remain, the size of a chunk with no data.
    while (at + 12 <= png.size()) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<unsigned char>(png[at + i]);
        types.push_back(png.substr(at + 4, 4));
        // Each chunk takes its data length plus 4 bytes for the length, 4 for the type and 4 for
        // the CRC.
        at += length + 12;
    }
    return types;
}

}  // namespace image_fixtures
