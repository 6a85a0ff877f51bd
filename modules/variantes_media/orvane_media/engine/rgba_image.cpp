/*
 * Owns a block of width × height RGBA pixels held through a GLib allocation: new images get
 * zero-filled memory, and the Free deleter releases any held block with g_free.
 */
#include "orvane_media/engine/rgba_image.hpp"

#include <glib.h>

#include <new>

namespace orvane {

void RgbaImage::Free::operator()(std::uint8_t* p) const noexcept
{
    g_free(p);
}

RgbaImage::RgbaImage(int width, int height) : width_(width), height_(height)
{
    const auto bytes = size();
    // A zero size still asks for one byte, because g_try_malloc0(0) returns null, so the null test
    // below means only a real allocation failure, reported as std::bad_alloc.
    auto* block = static_cast<std::uint8_t*>(g_try_malloc0(bytes ? bytes : 1));
    if (!block)
        throw std::bad_alloc();
    pixels_.reset(block);
}

RgbaImage RgbaImage::adopt(int width, int height, void* pixels)
{
    return RgbaImage(width, height, static_cast<std::uint8_t*>(pixels));
}

}  // namespace orvane
