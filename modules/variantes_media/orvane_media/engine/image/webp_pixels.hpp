#pragma once
// The pixels of a lossy WebP picture through libwebp's incremental decoder, a
// piece of the file at a time. libvips decodes a WebP picture in one call of
// libwebp, which no stop reaches; fed a piece at a time, the decoder does its
// work between pieces, where the stop is looked at. libvips still reads the
// header, so that the picture's bands and metadata are its own. A lossless
// picture stays with libvips: libwebp's incremental decoder decodes such a
// picture again from far back at every piece, for minutes.

#include <vips/vips8>

namespace orvane {

// Keeps a copy of `fd`, the file that `image` was opened from, with the image
// when libvips read it as WebP. OsError when the descriptor cannot be copied.
void keep_webp_file(const vips::VImage& image, int fd);

// Fills `out`, a memory image made and prepared with the header of `image`,
// from the lossy WebP file kept with `image`: false, leaving it as it is,
// when none was kept or the picture is lossless. vips::VError when the file
// does not decode to its end, Cancelled between two pieces once this
// thread's image work is stopped.
bool decode_kept_webp(const vips::VImage& image, VipsImage* out);

}  // namespace orvane
