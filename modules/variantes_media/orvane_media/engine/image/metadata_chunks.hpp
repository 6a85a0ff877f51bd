#pragma once
// Encoded files reduced to their pixels. The writers add chunks of their own
// (a PNG resolution, a WebP EXIF block) even for a picture without metadata;
// these filters drop them.

#include <string>
#include <string_view>

namespace orvane {

// Keeps IHDR, PLTE, tRNS, IDAT and IEND, in their order.
std::string png_pixels_only(std::string_view png);

// Drops the ICCP, EXIF and XMP chunks and clears their flags in VP8X.
std::string webp_pixels_only(std::string_view webp);

}  // namespace orvane
