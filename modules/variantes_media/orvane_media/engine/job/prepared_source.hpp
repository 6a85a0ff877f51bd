#pragma once
// The photo of the source in work, made ready once for all its variants in
// one job: decoded, upright, in sRGB, with its difference hash.

#include "orvane_media/engine/image/rgba_image.hpp"

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvane {

struct SourceFile;

struct PreparedImage {
    RgbaImage pixels;        // oriented_rgba of the photo
    std::uint64_t hash = 0;  // dhash of those pixels
};

// `decoded` upright and in sRGB, with its hash; the errors of oriented_rgba.
PreparedImage prepare_image(const vips::VImage& decoded);

// Inspection leaves the decoded photo here; the first variant turns it into
// the prepared image and the further variants of that source reuse it. A
// preparation that fails keeps what it had, so that every variant fails as it
// would alone.
class PreparedSource {
public:
    // Frees whatever an earlier source left.
    void clear();
    // `decoded` must hold its pixels in memory.
    void keep_decoded(const std::filesystem::path& source, vips::VImage decoded);
    // The prepared image of `source`, made now when it is not held yet; from
    // its open file when inspection left nothing for it.
    const PreparedImage& image_of(const SourceFile& source);

private:
    std::filesystem::path source_;
    std::optional<vips::VImage> decoded_;
    std::optional<PreparedImage> image_;
};

}  // namespace orvane
