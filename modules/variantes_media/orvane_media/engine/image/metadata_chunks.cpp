/*
 * Rewrites encoder output chunk by chunk, keeping a PNG's image chunks and dropping a WebP's
 * metadata chunks, and throws runtime_error on any length that runs past the end. Each walk checks
 * the room left before it reads a length and compares against what remains rather than adding to
 * the offset, so no sum can wrap.
 */
#include "orvane_media/engine/image/metadata_chunks.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace orvane {

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i, v >>= 8)
        bytes[at + i] = static_cast<char>(v & 0xff);
}

[[noreturn]] void malformed(const char* format)
{
    throw std::runtime_error(std::string("malformed ") + format + " from the encoder");
}

}  // namespace

std::string png_pixels_only(std::string_view png)
{
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::array<std::string_view, 5> kept{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
    if (png.substr(0, 8) != signature)
        malformed("PNG");
    std::string out(signature);
    std::size_t at = 8;
    while (at < png.size()) {
        // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so
        // it takes 12 bytes beyond its length; any chunk type not kept is skipped whole.
        if (png.size() - at < 12)
            malformed("PNG");
        const std::size_t length = big_endian(png, at);
        if (png.size() - at - 12 < length)
            malformed("PNG");
        const std::string_view type = png.substr(at + 4, 4);
        const std::size_t whole = length + 12;
        for (auto name : kept)
            if (type == name)
                out.append(png.substr(at, whole));
        at += whole;
    }
    return out;
}

std::string webp_pixels_only(std::string_view webp)
{
    if (webp.size() < 12 || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP")
        malformed("WebP");
    constexpr std::array<std::string_view, 3> dropped{"ICCP", "EXIF", "XMP "};
    // VP8X flags: ICC 0x20, EXIF 0x08, XMP 0x04.
    constexpr unsigned char metadata_flags = 0x20 | 0x08 | 0x04;
    std::string out(webp.substr(0, 12));
    std::size_t at = 12;
    while (at < webp.size()) {
        if (webp.size() - at < 8)
            malformed("WebP");
        const std::size_t length = little_endian(webp, at + 4);
        // RIFF chunks carry an 8-byte header and pad an odd payload to even, so a length of 5
        // takes 14 bytes.
        const std::size_t whole = 8 + length + (length & 1);
        if (webp.size() - at < whole)
            malformed("WebP");
        const std::string_view type = webp.substr(at, 4);
        bool drop = false;
        for (auto name : dropped)
            drop = drop || type == name;
        if (!drop) {
            const std::size_t start = out.size();
            out.append(webp.substr(at, whole));
            // The VP8X flags are the first payload byte, just after the chunk header.
            if (type == "VP8X" && length > 0)
                out[start + 8] = static_cast<char>(static_cast<unsigned char>(out[start + 8]) & ~metadata_flags);
        }
        at += whole;
    }
    // The RIFF size, which counts everything after the first 8 bytes, is rewritten because the
    // dropped chunks shrank the file.
    put_little_endian(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

}  // namespace orvane
