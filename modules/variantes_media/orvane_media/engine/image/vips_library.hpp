#pragma once
// libvips is started once per process, whichever thread needs it first, with
// its operation cache off: every image is opened once, and the cache would
// only keep decoded pixels alive. Of its loaders only those of JPEG, PNG and
// WebP can be reached: a file of any other content is not identified, so that
// no renderer of another format (SVG, PDF, TIFF...) runs on a photo's bytes.
// Its log goes to no stream.

#include <vips/vips8>

#include <string_view>

namespace orvane {

void ensure_vips();

// Whether one of the loaders of `family` ("jpegload", "webpload": its file,
// buffer and source loaders alike) read `image`.
bool loaded_by(const vips::VImage& image, std::string_view family);

}  // namespace orvane
