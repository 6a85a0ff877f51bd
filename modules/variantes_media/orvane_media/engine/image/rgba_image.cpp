#include "orvane_media/engine/image/rgba_image.hpp"

#include <glib.h>

#include <sys/mman.h>

#include <new>

namespace orvane {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void RgbaImage::Free::operator()(std::uint8_t* p) const noexcept
{
    if (mapping)
        ::munmap(mapping, length);
    else
        g_free(p);
}

// Large pictures get a mapping of their own, aligned to and asking for huge
// pages: touching a fresh block page by page costs the kernel more than the
// pixel work done on it.
RgbaImage::RgbaImage(int width, int height) : width_(width), height_(height)
{
    const auto bytes = size();
    if (bytes >= kHugePage) {
        const std::size_t length = bytes + kHugePage;
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
        auto* block = reinterpret_cast<std::uint8_t*>(start);
        ::madvise(block, bytes, MADV_HUGEPAGE);  // a hint; without it, plain pages serve
        pixels_ = std::unique_ptr<std::uint8_t, Free>(block, Free{mapping, length});
        return;
    }
    auto* block = static_cast<std::uint8_t*>(g_try_malloc0(bytes ? bytes : 1));
    if (!block)
        throw std::bad_alloc();
    pixels_.reset(block);
}

RgbaImage RgbaImage::adopt(int width, int height, void* pixels)
{
    return RgbaImage(width, height, static_cast<std::uint8_t*>(pixels), Free{});
}

}  // namespace orvane
