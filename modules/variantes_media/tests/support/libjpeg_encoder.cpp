/*
 * Drives libjpeg's compressor into a memory buffer one scanline at a time from a caller's painter,
 * and builds a progressive file with many scans by copying one of its encoded scans.
 */
#include "support/libjpeg_encoder.hpp"

#include <algorithm>
#include <cstdlib>

namespace image_fixtures {

std::string libjpeg_encoded(int width, int height, int components,
                            const std::function<void(int y, JSAMPLE* row)>& paint, const JpegCoding& coding)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Defaults are set first because jpeg_set_defaults resets quality, restart interval, scan
    // script and coding choice.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, coding.quality, TRUE);
    info.restart_in_rows = coding.restart_rows;
    if (!coding.scans.empty()) {
        // scan_info points into coding.scans, which must outlive jpeg_finish_compress; the
        // reference is held for the whole call.
        info.scan_info = coding.scans.data();
        info.num_scans = static_cast<int>(coding.scans.size());
    }
    info.arith_code = coding.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(components));
    JSAMPROW rows[] = {row.data()};
    while (info.next_scanline < info.image_height) {
        paint(static_cast<int>(info.next_scanline), row.data());
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The output is copied before the compressor is destroyed and the buffer libjpeg allocated is
    // freed.
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

std::string repeated_band_jpeg(int width, int height, int scans)
{
    jpeg_scan_info dc{}, band{};
    // The first scan takes the DC coefficients of component 0, every other field zero; the second
    // the AC band 1 to 63.
    dc.comps_in_scan = band.comps_in_scan = 1;
    band.Ss = 1;
    band.Se = 63;
    const std::string jpeg = libjpeg_encoded(
        width, height, 1, [&](int, JSAMPLE* row) { std::fill(row, row + width, JSAMPLE{128}); }, {.scans = {dc, band}});
    // second is where the second scan's marker starts and end is the end-of-image marker; the
    // bytes between are that band scan.
    const std::size_t second = jpeg.find("\xff\xda", jpeg.find("\xff\xda") + 2), end = jpeg.rfind("\xff\xd9");
    std::string bytes = jpeg.substr(0, end);
    // Copies go before the end marker: scans 5 gives DC, band and three copies. Below 3 the file
    // keeps its two scans.
    for (int i = 2; i < scans; ++i)
        bytes += jpeg.substr(second, end - second);
    return bytes + "\xff\xd9";
}

}  // namespace image_fixtures
