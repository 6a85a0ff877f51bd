/*
 * Caches, for one source at a time, its decoded libvips image and then its oriented RGBA pixels
 * with their dHash, keyed by the path as given.
 */
#include "orvane_media/engine/job/prepared_source.hpp"

#include "orvane_media/engine/image/dhash.hpp"
#include "orvane_media/engine/image/oriented_rgba.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/system/source_file.hpp"

#include <utility>

namespace orvane {

PreparedImage prepare_image(const vips::VImage& decoded)
{
    // The hash is taken from the oriented pixels, so it matches what a viewer sees.
    PreparedImage prepared{oriented_rgba(decoded)};
    prepared.hash = dhash(prepared.pixels);
    return prepared;
}

void PreparedSource::clear()
{
    source_.clear();
    decoded_.reset();
    image_.reset();
}

void PreparedSource::keep_decoded(const std::filesystem::path& source, vips::VImage decoded)
{
    clear();
    source_ = source;
    decoded_ = std::move(decoded);
}

const PreparedImage& PreparedSource::image_of(const SourceFile& source)
{
    // A different source drops both caches before anything is kept for it.
    if (source.given != source_) {
        clear();
        source_ = source.given;
    }
    if (!image_) {
        // The kept decode is used once and then released. Without one, the picture is opened again
        // from the source's descriptor.
        image_ = prepare_image(decoded_ ? *decoded_ : open_image(source.file.get()));
        decoded_.reset();
    }
    return *image_;
}

}  // namespace orvane
