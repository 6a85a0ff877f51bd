#include "orvane_media/engine/image/decode.hpp"

#include "orvane_media/engine/image/webp_pixels.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

// Rows asked of the loader at a time: short enough for a stop to be seen at
// once, long enough to cost nothing next to the decode.
constexpr int kStripRows = 64;

bool in_memory(const vips::VImage& image)
{
    const VipsImageType type = image.get_image()->dtype;
    return type == VIPS_IMAGE_SETBUF || type == VIPS_IMAGE_SETBUF_FOREIGN;
}

}  // namespace

vips::VImage decode_pixels(const vips::VImage& image)
{
    if (in_memory(image))
        return image;
    VipsImage* in = image.get_image();
    vips::VImage out(vips_image_new_memory());
    if (vips_image_pipelinev(out.get_image(), VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0
        || vips_image_write_prepare(out.get_image()) != 0)
        throw vips::VError();
    if (decode_kept_webp(image, out.get_image()))
        return out;
    const vips::VRegion region = vips::VRegion::new_from_image(image);
    const std::size_t line = VIPS_IMAGE_SIZEOF_LINE(in);
    for (int top = 0; top < image.height(); top += kStripRows) {
        check_work_stop();
        const int rows = std::min(kStripRows, image.height() - top);
        try {
            region.prepare(0, top, image.width(), rows);
        } catch (const vips::VError&) {
            check_work_stop();  // a read refused for the stop
            throw;
        }
        for (int y = top; y < top + rows; ++y)
            std::memcpy(VIPS_IMAGE_ADDR(out.get_image(), 0, y), region.addr(0, y), line);
    }
    return out;
}

}  // namespace orvane
