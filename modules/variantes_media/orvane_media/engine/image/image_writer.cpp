/*
 * Encodes an RGBA picture in memory as JPEG, WebP or PNG, chosen by the name's suffix, and strips
 * the encoder's metadata chunks before it creates the file. Encoding runs through stoppable on the
 * wrapped pixels, and take_blob copies out the blob it yields. The file is opened exclusively in
 * the held folder and removed again if writing it fails, so the name holds either every byte or
 * nothing.
 */
#include "orvane_media/engine/image/image_writer.hpp"

#include "orvane_media/engine/image/metadata_chunks.hpp"
#include "orvane_media/engine/image/vips_stop.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/system_call.hpp"

#include <vips/vips8>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvane {

namespace {

// Copies the blob's bytes into a string and then drops this function's reference to the blob, so
// the caller owns only the copy.
std::string take_blob(VipsBlob* blob)
{
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    std::string bytes(static_cast<const char*>(data), length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// Each pixel becomes alpha × colour over opaque black, as RGB.
std::vector<std::uint8_t> over_black(const RgbaImage& image)
{
    // JPEG has no alpha, so each colour is scaled by alpha and rounded to nearest: colour 200 at
    // alpha 128 gives 25727 / 255 = 100, and alpha 0 gives black.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width()) * image.height() * 3);
    const std::uint8_t* p = image.data();
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i, p += 4) {
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
    return rgb;
}

std::string encode_jpeg(const RgbaImage& image)
{
    auto rgb = over_black(image);
    // new_from_memory wraps rgb without copying it, so rgb must stay alive until the save below
    // finishes, which happens within this function.
    auto picture =
        vips::VImage::new_from_memory(rgb.data(), rgb.size(), image.width(), image.height(), 3, VIPS_FORMAT_UCHAR);
    return stoppable(
        picture,
        [&] {
            return picture.jpegsave_buffer(vips::VImage::option()
                                               ->set("Q", 95)
                                               ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                               ->set("strip", true));
        },
        take_blob);
}

vips::VImage rgba_picture(const RgbaImage& image)
{
    // Wraps the picture's bytes without a copy, so `image` must outlive every use of the returned
    // VImage.
    return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.data()), image.size(), image.width(),
                                         image.height(), 4, VIPS_FORMAT_UCHAR);
}

// The lowest effort: about three times faster than the library's default for
// files some 5 % larger, on photos; the pixels are the same at any effort.
constexpr int kWebpEffort = 0;

std::string encode_webp(const RgbaImage& image)
{
    const vips::VImage picture = rgba_picture(image);
    return webp_pixels_only(stoppable(
        picture,
        [&] {
            return picture.webpsave_buffer(
                vips::VImage::option()->set("lossless", true)->set("effort", kWebpEffort)->set("strip", true));
        },
        take_blob));
}

std::string encode_png(const RgbaImage& image)
{
    const vips::VImage picture = rgba_picture(image);
    return png_pixels_only(stoppable(
        picture, [&] { return picture.pngsave_buffer(vips::VImage::option()->set("strip", true)); }, take_blob));
}

void write_new_file(const TreeFolder& folder, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path path = folder.path() / name;
    // O_EXCL refuses a name that already exists and O_NOFOLLOW refuses a link in its place, so
    // nothing already there is overwritten.
    FileDescriptor file(
        ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file)
        throw OsError(errno, path);
    // A file cut short would pass for a variant: nothing stays but a whole one.
    try {
        if (write_all(file.get(), bytes) != 0)
            throw OsError(errno, path);
        file.close(path);
    } catch (...) {
        ::unlinkat(folder.fd(), name.c_str(), 0);
        throw;
    }
}

}  // namespace

void write_image(const RgbaImage& image, const std::filesystem::path& output)
{
    write_image(image, TreeFolder::open(output.parent_path()), output.filename().string());
}

void write_image(const RgbaImage& image, const TreeFolder& folder, const std::string& name)
{
    // Each encoder runs before the file is opened, so a failed encode leaves no file behind; any
    // other suffix, or none, gives PNG.
    const std::string suffix = suffix_of(name);
    std::string bytes;
    if (suffix == ".jpg" || suffix == ".jpeg")
        bytes = encode_jpeg(image);
    else if (suffix == ".webp")
        bytes = encode_webp(image);
    else
        bytes = encode_png(image);
    write_new_file(folder, name, bytes);
}

}  // namespace orvane
