#pragma once
// An 8-bit RGBA picture in one block of memory, rows top to bottom, four bytes
// per pixel. The block may come from libvips, which hands out g_malloc memory.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane {

class RgbaImage {
public:
    RgbaImage() = default;
    // Every byte 0: transparent black.
    RgbaImage(int width, int height);
    // Takes ownership of `pixels`, allocated with g_malloc.
    static RgbaImage adopt(int width, int height, void* pixels);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::size_t stride() const noexcept { return static_cast<std::size_t>(width_) * 4; }
    std::size_t size() const noexcept { return stride() * static_cast<std::size_t>(height_); }
    std::uint8_t* data() noexcept { return pixels_.get(); }
    const std::uint8_t* data() const noexcept { return pixels_.get(); }
    std::uint8_t* row(int y) noexcept { return data() + stride() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const noexcept { return data() + stride() * static_cast<std::size_t>(y); }

private:
    // A block of our own mapping, or else one of g_malloc.
    struct Free {
        Free() noexcept : mapping(nullptr), length(0) {}
        Free(void* mapping_, std::size_t length_) noexcept : mapping(mapping_), length(length_) {}
        void* mapping;
        std::size_t length;
        void operator()(std::uint8_t* p) const noexcept;
    };
    RgbaImage(int width, int height, std::uint8_t* pixels, Free free)
        : width_(width), height_(height), pixels_(pixels, free)
    {
    }

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<std::uint8_t, Free> pixels_;
};

// A rectangle of an RgbaImage, read in place.
struct RgbaView {
    const std::uint8_t* data;
    std::size_t stride;
    int width;
    int height;

    const std::uint8_t* row(int y) const noexcept { return data + stride * static_cast<std::size_t>(y); }
};

inline RgbaView view_of(const RgbaImage& image, int x = 0, int y = 0, int width = -1, int height = -1)
{
    return {image.row(y) + static_cast<std::size_t>(x) * 4, image.stride(), width < 0 ? image.width() - x : width,
            height < 0 ? image.height() - y : height};
}

}  // namespace orvane
