#pragma once
// JPEG files written by libjpeg itself, on the calling thread alone: scan
// scripts, arithmetic coding and restart markers, which libvips does not
// offer, and no libvips worker for the ThreadSanitizer run to meet.

// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <functional>
#include <string>
#include <vector>

namespace image_fixtures {

struct JpegCoding {
    std::vector<jpeg_scan_info> scans = {};  // none: libjpeg's own baseline
    bool arithmetic = false;                 // else Huffman's
    int restart_rows = 0;                    // a restart marker every so many rows of blocks; 0: none
    int quality = 75;
};

// A picture of `width` × `height` with `components` samples a pixel (1 for
// grey, 3 for RGB), whose rows `paint` fills, encoded as `coding` says.
std::string libjpeg_encoded(int width, int height, int components,
                            const std::function<void(int y, JSAMPLE* row)>& paint, const JpegCoding& coding = {});

// A flat grey progressive JPEG of `width` × `height` whose full-band scan of
// AC coefficients comes again until the file holds `scans` scans: each is a
// few bytes, one run of end-of-blocks, and a pass over every block.
std::string repeated_band_jpeg(int width, int height, int scans);

}  // namespace image_fixtures
