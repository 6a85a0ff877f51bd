/*
 * Opens an image export, checks it against the recipe and measures how far it looks from its
 * source, returning JSON records. decode_export reads every pixel once through open_image and
 * decode_pixels, so that verify_image_export and image_visual_sample can share one decoded image
 * instead of reading the file twice. The verification throws MediaError when the size differs or
 * EXIF or XMP survives. The visual sample compares 64-bit dHashes and reports their Hamming
 * distance.
 */
#include "orvane_media/engine/job/image_check.hpp"

#include "orvane_media/engine/image/decode.hpp"
#include "orvane_media/engine/image/dhash.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include <algorithm>
#include <string>

namespace orvane {

namespace {

// Lowercases ASCII letters only, whatever the locale. Bytes outside 'A'–'Z', including those above
// 127, pass unchanged. The cast to unsigned char keeps such bytes from being read as negative.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return text;
}

// EXIF entries and XMP or EXIF blocks, whichever way the decoder reports
// them: as its own fields, or as text chunks named after them.
bool carries_private_metadata(const vips::VImage& image)
{
    // The array lists every metadata field name on the image, ends with a null pointer, and is
    // owned by the caller until g_strfreev.
    char** fields = vips_image_get_fields(image.get_image());
    bool found = false;
    for (char** field = fields; *field; ++field) {
        const std::string name = lower(*field);
        // Field names are compared lowercased, so any capitalisation of an exif- field or the EXIF
        // and XMP block names counts.
        if (name == VIPS_META_EXIF_NAME || name == VIPS_META_XMP_NAME || name.starts_with("exif-"))
            found = true;
        // Only string-typed comment fields are looked at. Their names hold a counter after
        // "png-comment-", which has 12 characters. For "png-comment-0-XML:com.adobe.xmp",
        // find('-', 12) lands on index 13 and the key read is "xml:com.adobe.xmp".
        if (name.starts_with("png-comment-") && image.get_typeof(*field) == G_TYPE_STRING) {
            const std::string key = lower(name.substr(name.find('-', 12) + 1));
            // The OR keeps a match found on an earlier field from being overwritten by a later
            // one.
            found = found || key == "xml:com.adobe.xmp" || key == "xmp" || key == "exif";
        }
    }
    g_strfreev(fields);
    return found;
}

}  // namespace

vips::VImage decode_export(const std::filesystem::path& export_path)
{
    return decode_pixels(open_image(export_path));
}

vips::VImage decode_export(int file)
{
    return decode_pixels(open_image(file));
}

Json verify_image_export(const std::filesystem::path& export_path, const Recipe& recipe)
{
    return verify_image_export(decode_export(export_path), recipe);
}

Json verify_image_export(const vips::VImage& stored, const Recipe& recipe)
{
    const Size& size = recipe.dimensions;
    // Both sides must equal the recipe's exactly. The metadata scan runs only when the size
    // already matches.
    if (stored.width() != size.width || stored.height() != size.height || carries_private_metadata(stored))
        throw MediaError("Vérification image : dimensions ou métadonnées incorrectes.");
    // The three values are fixed because every failing case has thrown above.
    return Json{{"decodable", true},
                {"dimensions", Json::array({size.width, size.height})},
                {"private_metadata_removed", true}};
}

Json image_visual_sample(const std::filesystem::path& source, const std::filesystem::path& export_path)
{
    // The source is hashed after oriented_rgba, as the viewer sees it. The export is opened
    // without decode_export and is read by stored_rgba.
    return image_visual_sample(dhash(oriented_rgba(open_image(source))), open_image(export_path));
}

Json image_visual_sample(std::uint64_t source_hash, const vips::VImage& stored)
{
    const std::uint64_t after = dhash(stored_rgba(stored));
    // Two 64-bit hashes differ in 0 to 64 bits. With one sample, the mean is that distance, for
    // example 7 giving 7.0.
    const int distance = hamming_distance(source_hash, after);
    return Json{
        {"label", "différence visuelle mesurée sur l'échantillon"},
        {"method", "dHash 64 bits"},
        {"distances", Json::array({distance})},
        {"mean_hamming_distance", round_to(static_cast<double>(distance), 3)},
        {"samples", Json::array({Json{{"source", dhash_hex(source_hash)}, {"output", dhash_hex(after)}}})},
        {"interpretation", "0 peut être insensible aux retouches. Aucun seuil ou garantie lié aux plateformes."}};
}

}  // namespace orvane
