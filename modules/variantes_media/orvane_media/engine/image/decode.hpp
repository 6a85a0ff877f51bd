#pragma once
// Every pixel of an opened picture read into memory on the calling thread.
// When libvips' own workers pull a picture from its loader, a strip that fails
// to decode reaches only the worker that asked for it: the loader's line cache
// hands the others that strip painted black, as good pixels. Whether the
// failure then reached the caller changed from run to run. Read from one
// thread, strip after strip, every failure reaches the caller, and the same
// bytes always give the same answer. A WebP picture is decoded from its file
// a piece at a time instead (webp_pixels.hpp).

#include <vips/vips8>

namespace orvane {

// The picture with its pixels in memory, the image itself when they are
// there already. vips::VError when the picture does not decode to its end,
// Cancelled between two strips, or at a read inside one, once this thread's
// image work is stopped.
vips::VImage decode_pixels(const vips::VImage& image);

}  // namespace orvane
