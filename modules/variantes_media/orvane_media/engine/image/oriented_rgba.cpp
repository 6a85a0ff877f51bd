/*
 * Turns a decoded libvips image into upright 8-bit RGBA in memory. An 8-bit grey or RGB picture
 * without an ICC profile goes to turned_rgba, which turns and widens it in one tiled pass. Any
 * other picture is turned with libvips, then converted to sRGB through its profile if it has one,
 * or by plain casts and colourspace steps if it has none. Any libvips error on the profile path
 * becomes the same MediaError.
 */
#include "orvane_media/engine/image/oriented_rgba.hpp"

#include "orvane_media/engine/image/decode.hpp"
#include "orvane_media/engine/image/icc_profile.hpp"
#include "orvane_media/engine/image/orientation.hpp"
#include "orvane_media/engine/image/parallel.hpp"
#include "orvane_media/engine/image/vips_stop.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include <algorithm>
#include <cstdint>

namespace orvane {

namespace {

// The message of every MediaError that profiled_rgba throws.
const char* const icc_failure = "Profil ICC invalide ou conversion sRGB indisponible. Convertir la source en sRGB.";

vips::VImage eight_bits(const vips::VImage& image)
{
    switch (image.format()) {
    case VIPS_FORMAT_UCHAR: return image;
    // 16-bit values keep their high byte: 65535 gives 255 and 0x1234 gives 0x12.
    case VIPS_FORMAT_USHORT: return image.boolean_const(VIPS_OPERATION_BOOLEAN_RSHIFT, {8}).cast(VIPS_FORMAT_UCHAR);
    default: return image.cast(VIPS_FORMAT_UCHAR);
    }
}

vips::VImage with_interpretation(const vips::VImage& image, VipsInterpretation interpretation)
{
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

// The colour bands of `image` in 8 bits, labelled for the colour steps.
vips::VImage colour_bands(const vips::VImage& image, bool cmyk)
{
    // The last band counts as alpha when libvips says there is one; it is split off here and
    // joined back by with_alpha_of.
    const int count = image.has_alpha() ? image.bands() - 1 : image.bands();
    vips::VImage colour =
        eight_bits(count == image.bands() ? image : image.extract_band(0, vips::VImage::option()->set("n", count)));
    if (cmyk)
        return with_interpretation(colour, VIPS_INTERPRETATION_CMYK);
    return with_interpretation(colour, count == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
}

vips::VImage grey_to_rgb(const vips::VImage& grey)
{
    return with_interpretation(grey.bandjoin(grey).bandjoin(grey), VIPS_INTERPRETATION_sRGB);
}

// The alpha band in 8 bits; opaque when the image has none.
vips::VImage with_alpha_of(const vips::VImage& rgb, const vips::VImage& image)
{
    if (!image.has_alpha())
        return rgb.bandjoin_const({255});
    return rgb.bandjoin(eight_bits(image.extract_band(image.bands() - 1)));
}

RgbaImage materialise(const vips::VImage& rgba)
{
    std::size_t size = 0;
    // The buffer from write_to_memory is handed to RgbaImage; the checks after it confirm that the
    // byte count matches the RgbaImage and that the image has four 8-bit bands.
    auto image = stoppable(
        rgba, [&] { return rgba.write_to_memory(&size); },
        [&](void* pixels) { return RgbaImage::adopt(rgba.width(), rgba.height(), pixels); });
    if (size != image.size() || rgba.bands() != 4 || rgba.format() != VIPS_FORMAT_UCHAR)
        throw vips::VError("unexpected pixel layout");
    return image;
}

RgbaImage plain_rgba(const vips::VImage& image, bool cmyk)
{
    vips::VImage colour = colour_bands(image, cmyk);
    // CMYK reaches sRGB through the libvips colourspace step; grey reaches it by being copied into
    // three bands.
    if (cmyk)
        colour = colour.colourspace(VIPS_INTERPRETATION_sRGB);
    else if (colour.bands() == 1)
        colour = grey_to_rgb(colour);
    return materialise(with_alpha_of(colour, image));
}

RgbaImage profiled_rgba(const vips::VImage& image, bool cmyk)
{
    try {
        // vips_icc_present reports whether libvips has colour management; without it, no profile
        // can be applied.
        if (!vips_icc_present())
            throw MediaError(icc_failure);
        vips::VImage colour = colour_bands(image, cmyk);
        // Grey with alpha has no plain mode of its own: it goes through RGB.
        if (image.has_alpha() && colour.bands() == 1)
            colour = grey_to_rgb(colour);
        std::size_t length = 0;
        const void* profile = colour.get_blob(VIPS_META_ICC_NAME, &length);
        // The profile must pass the structural check and suit the bands it is applied to, so a
        // broken profile is refused rather than replaced by the libvips default.
        if (!icc_profile_is_sound(profile, length)
            || !vips_icc_is_compatible_profile(colour.get_image(), profile, length))
            throw MediaError(icc_failure);
        vips::VImage srgb = colour.icc_transform(
            "srgb",
            vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_PERCEPTUAL)->set("depth", 8));
        // The sRGB transform must yield exactly three colour bands before alpha is joined back.
        if (srgb.bands() != 3)
            throw MediaError(icc_failure);
        return materialise(with_alpha_of(eight_bits(srgb), image));
    } catch (const vips::VError&) {
        throw MediaError(icc_failure);
    }
}

// 8-bit grey or RGB, with or without alpha: pictures whose RGBA form is their
// bytes copied, grey replicated and opaque alpha added.
bool plain_bytes(const vips::VImage& image)
{
    // These layouts need no colour step beyond widen; 16-bit, CMYK and band counts that don't
    // match their alpha take the libvips path.
    if (image.format() != VIPS_FORMAT_UCHAR || image.interpretation() == VIPS_INTERPRETATION_CMYK)
        return false;
    switch (image.bands()) {
    case 1:
    case 3: return !image.has_alpha();
    case 2:
    case 4: return image.has_alpha();
    default: return false;
    }
}

// Stored pixel of display pixel (x, y), for a stored picture of w × h.
std::pair<int, int> stored_pixel(int orientation, int x, int y, int w, int h)
{
    // Maps each display pixel to its stored source: for orientation 6 on a stored 4 × 3 picture,
    // display (0, 0) reads stored (0, 2), its bottom-left corner.
    switch (orientation) {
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

void widen(const std::uint8_t* p, int bands, std::uint8_t* q)
{
    // Grey is copied into red, green and blue, and a missing alpha becomes 255.
    switch (bands) {
    case 1:
        q[0] = q[1] = q[2] = p[0];
        q[3] = 255;
        break;
    case 2:
        q[0] = q[1] = q[2] = p[0];
        q[3] = p[1];
        break;
    case 3:
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = 255;
        break;
    default:
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = p[3];
        break;
    }
}

// A plain picture turned and made RGBA in one pass over its bytes, in tiles
// so that a quarter turn reads memory in short runs: libvips' own turn and
// band join would copy every pixel twice more.
RgbaImage turned_rgba(const vips::VImage& stored, int orientation)
{
    const int w = stored.width(), h = stored.height(), bands = stored.bands();
    const bool quarter = orientation >= 5 && orientation <= 8;
    // Quarter turns (5 to 8) swap the output's width and height.
    RgbaImage out(quarter ? h : w, quarter ? w : h);
    const auto* pixels = static_cast<const std::uint8_t*>(stored.data());
    const std::size_t stride = static_cast<std::size_t>(w) * bands;
    constexpr int tile = 64;
    // Work is split into strips of 64 output rows, each walked in 64 × 64 tiles; for example, 1000
    // rows give 16 strips, the last covering rows 960 to 999.
    const auto strips = static_cast<std::size_t>((out.height() + tile - 1) / tile);
    parallel_rows(strips, out.stride() * tile, [&](std::size_t begin, std::size_t end) {
        const int top = static_cast<int>(begin) * tile;
        const int bottom = std::min(out.height(), static_cast<int>(end) * tile);
        for (int ty = top; ty < bottom; ty += tile)
            for (int tx = 0; tx < out.width(); tx += tile)
                for (int y = ty; y < std::min(bottom, ty + tile); ++y) {
                    std::uint8_t* q = out.row(y) + static_cast<std::size_t>(tx) * 4;
                    for (int x = tx; x < std::min(out.width(), tx + tile); ++x, q += 4) {
                        const auto [sx, sy] = stored_pixel(orientation, x, y, w, h);
                        widen(pixels + static_cast<std::size_t>(sy) * stride + static_cast<std::size_t>(sx) * bands,
                              bands, q);
                    }
                }
    });
    return out;
}

bool has_profile(const vips::VImage& image)
{
    // An ICC field of zero length counts as no profile.
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0)
        return false;
    std::size_t length = 0;
    image.get_blob(VIPS_META_ICC_NAME, &length);
    return length > 0;
}

}  // namespace

RgbaImage oriented_rgba(const vips::VImage& decoded)
{
    // Decoding happens here, before the colour steps, so that its errors
    // reach the caller as the decoder's own.
    const bool cmyk = decoded.interpretation() == VIPS_INTERPRETATION_CMYK;
    const vips::VImage stored = decode_pixels(decoded);
    const int orientation = exif_orientation(decoded);
    // Only a picture with no profile and a plain byte layout skips the libvips turn and colour
    // steps.
    if (!has_profile(stored) && plain_bytes(stored))
        return turned_rgba(stored, orientation);
    const vips::VImage upright = apply_orientation(stored, orientation);
    return has_profile(upright) ? profiled_rgba(upright, cmyk) : plain_rgba(upright, cmyk);
}

RgbaImage stored_rgba(const vips::VImage& decoded)
{
    const vips::VImage stored = decode_pixels(decoded);
    // Keeps the stored orientation: plain bytes are copied as they are, whatever their profile,
    // and other layouts take plain_rgba, so no ICC transform runs.
    if (plain_bytes(stored))
        return turned_rgba(stored, 1);
    return plain_rgba(stored, decoded.interpretation() == VIPS_INTERPRETATION_CMYK);
}

}  // namespace orvane
