/*
 * Keeps a copy of a WebP source's descriptor on its libvips image as object data. It later feeds
 * that file to libwebp's incremental decoder a piece at a time, writing straight into a prepared
 * memory image and looking at the stop between pieces. keep_webp_file must run when the image is
 * opened, or decode_kept_webp finds no file and leaves the work to libvips, as it also does for
 * lossless pictures.
 */
#include "orvane_media/engine/image/webp_pixels.hpp"

#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <fcntl.h>
#include <webp/decode.h>

#include <memory>
#include <vector>

namespace orvane {

namespace {

constexpr const char* kKeptFile = "orvane-webp-file";
// Pieces of the file given to the decoder at a time: some milliseconds of
// decoding each.
constexpr std::size_t kPiece = 65536;
// WebPBitstreamFeatures' format of a lossy picture.
constexpr int kLossy = 1;

void free_kept_file(gpointer file)
{
    delete static_cast<FileDescriptor*>(file);
}

struct DecoderFree {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

}  // namespace

void keep_webp_file(const vips::VImage& image, int fd)
{
    if (!loaded_by(image, "webpload"))
        return;
    // A close-on-exec duplicate: a child program does not inherit it, and closing the caller's
    // descriptor leaves this one open.
    auto copy = std::make_unique<FileDescriptor>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!*copy)
        throw OsError(errno, {});
    // The image owns the copy from here: free_kept_file deletes it when the object is finalized or
    // the key is set again.
    g_object_set_data_full(G_OBJECT(image.get_image()), kKeptFile, copy.release(), free_kept_file);
}

bool decode_kept_webp(const vips::VImage& image, VipsImage* out)
{
    const auto* file = static_cast<const FileDescriptor*>(g_object_get_data(G_OBJECT(image.get_image()), kKeptFile));
    if (!file)
        return false;
    std::vector<std::uint8_t> piece(kPiece);
    // The first piece, read from offset zero, holds the header that WebPGetFeatures reads.
    ssize_t got = read_full_at(file->get(), piece.data(), piece.size(), 0);
    if (got < 0)
        throw OsError(errno, {});
    // libwebp's incremental decoder of lossless pictures decodes again from
    // far back at every piece; those go to libvips.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(piece.data(), static_cast<std::size_t>(got), &features) != VP8_STATUS_OK
        || features.format != kLossy)
        return false;
    WebPDecBuffer buffer;
    if (!WebPInitDecBuffer(&buffer))
        throw vips::VError("libwebp: version mismatch");
    buffer.colorspace = image.bands() == 4 ? MODE_RGBA : MODE_RGB;
    // The decoder writes into out's own pixels, with out's line size as its stride, so no copy
    // follows.
    buffer.is_external_memory = 1;
    buffer.u.RGBA.rgba = VIPS_IMAGE_ADDR(out, 0, 0);
    buffer.u.RGBA.stride = static_cast<int>(VIPS_IMAGE_SIZEOF_LINE(out));
    buffer.u.RGBA.size = VIPS_IMAGE_SIZEOF_IMAGE(out);
    const std::unique_ptr<WebPIDecoder, DecoderFree> decoder(WebPINewDecoder(&buffer));
    if (!decoder)
        throw vips::VError("libwebp: out of memory");
    for (off_t offset = 0;;) {
        check_work_stop();
        // A read of zero bytes means the file ended while the decoder still wanted more.
        if (got == 0)
            throw vips::VError("webp: the file ends before its picture");
        offset += got;
        const VP8StatusCode status = WebPIAppend(decoder.get(), piece.data(), static_cast<std::size_t>(got));
        // OK means the whole picture is decoded; SUSPENDED asks for the next piece.
        if (status == VP8_STATUS_OK)
            return true;
        if (status != VP8_STATUS_SUSPENDED)
            throw vips::VError("webp: the picture does not decode");
        got = read_full_at(file->get(), piece.data(), piece.size(), offset);
        if (got < 0)
            throw OsError(errno, {});
    }
}

}  // namespace orvane
