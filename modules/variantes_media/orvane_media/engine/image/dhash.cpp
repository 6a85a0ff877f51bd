/*
 * Computes difference hashes of pictures and compares them. The picture is turned into a grey byte
 * per pixel using the same Rec. 601 luma as the colour steps. It is then reduced to 9 × 8, or used
 * directly if it already has that size, and each pixel is compared with its right-hand neighbour.
 */
#include "orvane_media/engine/image/dhash.hpp"

#include "orvane_media/engine/image/blend.hpp"
#include "orvane_media/engine/image/parallel.hpp"
#include "orvane_media/engine/image/resample.hpp"

#include <bit>
#include <cstdio>
#include <vector>

namespace orvane {

std::uint64_t dhash(const RgbaImage& picture)
{
    // One byte per pixel with no row padding, so row y starts at y × width.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width()) * picture.height());
    parallel_rows(static_cast<std::size_t>(picture.height()), picture.stride(),
                  [&](std::size_t begin, std::size_t end) {
                      for (auto y = begin; y < end; ++y) {
                          const std::uint8_t* p = picture.row(static_cast<int>(y));
                          std::uint8_t* g = grey.data() + y * static_cast<std::size_t>(picture.width());
                          for (int x = 0; x < picture.width(); ++x, p += 4)
                              g[x] = static_cast<std::uint8_t>(luma(p[0], p[1], p[2]));
                      }
                  });
    if (picture.width() == 9 && picture.height() == 8)
        return dhash_grey(grey.data());
    const auto small = resample_grey(grey.data(), picture.width(), picture.height(), 9, 8, Filter::lanczos3);
    return dhash_grey(small.data());
}

std::uint64_t dhash_grey(const std::uint8_t* grey)
{
    std::uint64_t hash = 0;
    // Bit y × 8 + x holds the comparison at column x of row y; for example, x = 2 in row 1 sets
    // bit 10. The ninth column is used only as a right-hand neighbour.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (grey[y * 9 + x] > grey[y * 9 + x + 1])
                hash |= std::uint64_t{1} << (y * 8 + x);
    return hash;
}

std::string dhash_hex(std::uint64_t hash)
{
    char text[17];
    // Zero-padded to 16 digits, so the value 1 prints as fifteen zeros followed by 1.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

int hamming_distance(std::uint64_t a, std::uint64_t b)
{
    return std::popcount(a ^ b);
}

}  // namespace orvane
