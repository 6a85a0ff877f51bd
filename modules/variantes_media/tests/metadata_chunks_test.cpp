/*
 * Builds minimal PNG and WebP files chunk by chunk, then checks that png_pixels_only and
 * webp_pixels_only drop the metadata chunks, keep the pixel ones and throw on truncated or foreign
 * input. PNG chunk lengths are written big-endian and RIFF sizes little-endian.
 */
#include "orvane_media/engine/image/metadata_chunks.hpp"

#include "support/big_endian.hpp"
#include "support/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::test::be32;

// Little-endian 32-bit value, as RIFF sizes are stored: 7 becomes the bytes 07 00 00 00.
std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string png_chunk(const std::string& type, const std::string& data)
{
    // The four trailing bytes are literal text standing where the CRC goes, not a computed
    // checksum.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!";
}

std::string riff_chunk(const std::string& type, const std::string& data)
{
    std::string chunk = type + le32(static_cast<std::uint32_t>(data.size())) + data;
    // RIFF pads odd-sized data to an even length: "pixels!" has 7 bytes, gets one zero byte, and
    // its size field still says 7.
    if (data.size() % 2)
        chunk += '\0';
    return chunk;
}

TEST(MetadataChunks, PngKeepsOnlyThePixelChunks)
{
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", std::string(13, 'h'))
                            + png_chunk("pHYs", std::string(9, 'p')) + png_chunk("iCCP", "profile")
                            + png_chunk("PLTE", "rgb") + png_chunk("tRNS", "a") + png_chunk("tEXt", "k\0v")
                            + png_chunk("IDAT", "pixels") + png_chunk("eXIf", "exif") + png_chunk("IEND", "");
    const auto cleaned = orvane::png_pixels_only(png);
    // pHYs, iCCP, tEXt and eXIf are dropped, while IHDR, PLTE, tRNS, IDAT and IEND stay in their
    // order.
    EXPECT_EQ(image_fixtures::png_chunks(cleaned), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(cleaned.find("profile"), std::string::npos);
    // Losing three bytes leaves the IEND chunk incomplete.
    EXPECT_THROW(orvane::png_pixels_only(png.substr(0, png.size() - 3)), std::runtime_error);
    EXPECT_THROW(orvane::png_pixels_only("GIF89a"), std::runtime_error);
}

TEST(MetadataChunks, WebpDropsProfileExifAndXmpAndTheirFlags)
{
    std::string vp8x(10, '\0');
    vp8x[0] = static_cast<char>(0x20 | 0x10 | 0x08 | 0x04);  // ICC, alpha, EXIF, XMP
    const std::string body = riff_chunk("VP8X", vp8x) + riff_chunk("ICCP", "abc") + riff_chunk("VP8L", "pixels!")
                             + riff_chunk("EXIF", "Exif\0\0II") + riff_chunk("XMP ", "<x:xmpmeta/>");
    const std::string webp = "RIFF" + le32(static_cast<std::uint32_t>(4 + body.size())) + "WEBP" + body;
    const auto cleaned = orvane::webp_pixels_only(webp);
    // Of the VP8X flags only alpha (0x10) remains, the ICCP, EXIF and XMP chunks are gone, and the
    // RIFF size is recomputed for the shorter body.
    const std::string expected_body =
        riff_chunk("VP8X", std::string(1, '\x10') + std::string(9, '\0')) + riff_chunk("VP8L", "pixels!");
    EXPECT_EQ(cleaned, "RIFF" + le32(static_cast<std::uint32_t>(4 + expected_body.size())) + "WEBP" + expected_body);
    EXPECT_THROW(orvane::webp_pixels_only(webp.substr(0, webp.size() - 1)), std::runtime_error);
}

}  // namespace
