/*
 * Applies the colour steps through lookup tables filled by `blended`, so the double arithmetic
 * runs once per table entry instead of once per pixel. Steps with one constant d use a 256-entry
 * table, while saturation and noise use a 65536-entry table indexed by d × 256 + value. Rows are
 * split across workers by `parallel_rows`, and the tables are only read while the workers run.
 */
#include "orvane_media/engine/image/blend.hpp"

#include "orvane_media/engine/image/parallel.hpp"

#include <array>
#include <atomic>
#include <cmath>

namespace orvane {

namespace {

// `!(v > 0.0)` also maps NaN to 0. Examples: d = 128, i = 200, f = 0.5 gives 164; d = 0, i = 100,
// f = 1.2 gives 120. A result of x.5 rounds up.
std::uint8_t blended(int d, int i, double factor)
{
    const double v = d + factor * (i - d);
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<std::uint8_t>(std::floor(v + 0.5));
}

// table[d * 256 + i] for every pair of bytes.
std::vector<std::uint8_t> pair_table(double factor)
{
    // The 64 KiB table is filled before the row workers start, and all of them share it read-only.
    std::vector<std::uint8_t> table(256 * 256);
    for (int d = 0; d < 256; ++d)
        for (int i = 0; i < 256; ++i)
            table[d * 256 + i] = blended(d, i, factor);
    return table;
}

void with_uniform(RgbaImage& image, int d, double factor)
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = blended(d, i, factor);
    parallel_rows(static_cast<std::size_t>(image.height()), image.stride(), [&](std::size_t begin, std::size_t end) {
        for (auto y = begin; y < end; ++y) {
            std::uint8_t* p = image.row(static_cast<int>(y));
            for (int x = 0; x < image.width(); ++x, p += 4) {
                p[0] = table[p[0]];
                p[1] = table[p[1]];
                p[2] = table[p[2]];
            }
        }
    });
}

}  // namespace

// The weights are scaled by 1000, and +500 makes halves round up. Pure red (255, 0, 0) gives
// (76245 + 500) / 1000 = 76.
int luma(int r, int g, int b)
{
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

int mean_luma(const RgbaImage& image)
{
    // Each worker adds into a local sum and touches the atomic only once, at the end of its rows.
    std::atomic<std::uint64_t> total{0};
    parallel_rows(static_cast<std::size_t>(image.height()), image.stride(), [&](std::size_t begin, std::size_t end) {
        std::uint64_t sum = 0;
        for (auto y = begin; y < end; ++y) {
            const std::uint8_t* p = image.row(static_cast<int>(y));
            for (int x = 0; x < image.width(); ++x, p += 4)
                sum += static_cast<std::uint64_t>(luma(p[0], p[1], p[2]));
        }
        total += sum;
    });
    const std::uint64_t n = static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
    if (n == 0)
        return 0;
    // Ties go to the even value: a total of 5 over 2 pixels gives 2, while 7 over 2 gives 4.
    const std::uint64_t q = total / n, r = total % n;
    return static_cast<int>(2 * r > n || (2 * r == n && q % 2 == 1) ? q + 1 : q);
}

void blend_brightness(RgbaImage& image, double factor)
{
    with_uniform(image, 0, factor);
}

void blend_contrast(RgbaImage& image, double factor)
{
    with_uniform(image, mean_luma(image), factor);
}

void blend_saturation(RgbaImage& image, double factor)
{
    const auto table = pair_table(factor);
    parallel_rows(static_cast<std::size_t>(image.height()), image.stride(), [&](std::size_t begin, std::size_t end) {
        for (auto y = begin; y < end; ++y) {
            std::uint8_t* p = image.row(static_cast<int>(y));
            for (int x = 0; x < image.width(); ++x, p += 4) {
                // The pixel's luma is taken before any of its channels is overwritten, so all
                // three channels use the same row of the table.
                const std::uint8_t* t = table.data() + luma(p[0], p[1], p[2]) * 256;
                p[0] = t[p[0]];
                p[1] = t[p[1]];
                p[2] = t[p[2]];
            }
        }
    });
}

// `noise` must hold width × height bytes. A factor of 0 leaves the picture as it is, and 1
// replaces R, G and B with the noise grey.
void blend_noise(RgbaImage& image, const std::vector<std::uint8_t>& noise, double factor)
{
    const auto table = pair_table(factor);
    parallel_rows(static_cast<std::size_t>(image.height()), image.stride(), [&](std::size_t begin, std::size_t end) {
        for (auto y = begin; y < end; ++y) {
            std::uint8_t* p = image.row(static_cast<int>(y));
            const std::uint8_t* n = noise.data() + y * static_cast<std::size_t>(image.width());
            for (int x = 0; x < image.width(); ++x, p += 4) {
                const int i = n[x];
                p[0] = table[p[0] * 256 + i];
                p[1] = table[p[1] * 256 + i];
                p[2] = table[p[2] * 256 + i];
            }
        }
    });
}

}  // namespace orvane
