#include "orvane_media/engine/image/resample.hpp"

#include "orvane_media/engine/image/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

namespace {

double lanczos3(double x)
{
    x = std::fabs(x);
    if (x == 0.0)
        return 1.0;
    // Exact zeros at the whole-number crossings keep a resampling at scale 1
    // with a whole offset an exact copy.
    if (x >= 3.0 || x == std::floor(x))
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

double triangle(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The taps of one axis: for output index i, `count[i]` weights starting at
// source index `first[i]`, stored `width` apart.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    int width = 0;

    const float* of(int i) const { return weights.data() + static_cast<std::size_t>(i) * width; }
};

Taps make_taps(int source_size, double b0, double b1, int size, Filter filter)
{
    const double scale = (b1 - b0) / size;
    const double stretch = std::max(scale, 1.0);
    const double radius = (filter == Filter::lanczos3 ? 3.0 : 1.0) * stretch;
    auto kernel = filter == Filter::lanczos3 ? lanczos3 : triangle;

    Taps taps;
    taps.width = static_cast<int>(std::ceil(radius)) * 2 + 2;
    taps.first.resize(size);
    taps.count.resize(size);
    taps.weights.assign(static_cast<std::size_t>(size) * taps.width, 0.0f);
    std::vector<double> w(taps.width);
    for (int i = 0; i < size; ++i) {
        const double centre = b0 + (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::ceil(centre - radius - 0.5)));
        int hi = std::min(source_size - 1, static_cast<int>(std::floor(centre + radius - 0.5)));
        hi = std::min(hi, lo + taps.width - 1);
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            w[j - lo] = kernel((j + 0.5 - centre) / stretch);
            sum += w[j - lo];
        }
        if (hi < lo || sum == 0.0) {
            // A filter that misses every pixel falls back to the nearest one.
            lo = hi = std::clamp(static_cast<int>(std::floor(centre)), 0, source_size - 1);
            w[0] = sum = 1.0;
        }
        int begin = lo, end = hi + 1;
        while (begin < end && w[begin - lo] == 0.0)
            ++begin;
        while (end > begin && w[end - 1 - lo] == 0.0)
            --end;
        taps.first[i] = begin;
        taps.count[i] = end - begin;
        float* out = taps.weights.data() + static_cast<std::size_t>(i) * taps.width;
        for (int j = begin; j < end; ++j)
            out[j - begin] = static_cast<float>(w[j - lo] / sum);
    }
    return taps;
}

std::uint8_t to_byte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Filters source row j across into `out` (`width` × C floats), loading its
// columns [col0, col1) into `source` first.
template <int C, class Load>
void filter_across(const Taps& across, int width, int col0, int col1, const Load& load, int j, float* source,
                   float* out)
{
    load(j, col0, col1, source);
    for (int x = 0; x < width; ++x) {
        const float* w = across.of(x);
        const float* in = source + static_cast<std::size_t>(across.first[x] - col0) * C;
        float sum[C] = {};
        for (int k = 0; k < across.count[x]; ++k)
            for (int c = 0; c < C; ++c)
                sum[c] += w[k] * in[k * C + c];
        for (int c = 0; c < C; ++c)
            out[static_cast<std::size_t>(x) * C + c] = sum[c];
    }
}

// Output row y from its filtered source rows, in tap order.
template <class Row>
void filter_down(const Taps& down, int y, std::size_t line, const Row& filtered, float* acc)
{
    std::fill(acc, acc + line, 0.0f);
    const float* w = down.of(y);
    for (int k = 0; k < down.count[y]; ++k) {
        const float* in = filtered(down.first[y] + k);
        const float weight = w[k];
        for (std::size_t i = 0; i < line; ++i)
            acc[i] += weight * in[i];
    }
}

// Below this many bytes of filtered rows, all of them are made first, split
// over threads by source row, and the output rows after them: a picture
// reduced to a few rows then still uses every core.
constexpr std::size_t kSmallIntermediate = 16 << 20;

// Runs both passes with `C` float channels per pixel. `load(j, col0, col1, out)`
// gives source row j, columns [col0, col1), as floats; `store(y, acc)` takes
// output row y. Either way each value is the same sum in the same order, so
// the way the work is split never changes a byte.
template <int C, class Load, class Store>
void convolve(const Taps& across, const Taps& down, int width, int height, const Load& load, const Store& store)
{
    int col0 = across.first[0], col1 = 0;
    for (int x = 0; x < width; ++x) {
        col0 = std::min(col0, across.first[x]);
        col1 = std::max(col1, across.first[x] + across.count[x]);
    }
    const std::size_t line = static_cast<std::size_t>(width) * C;
    const std::size_t span = static_cast<std::size_t>(col1 - col0) * C;
    int row0 = down.first[0], row1 = 0;
    for (int y = 0; y < height; ++y) {
        row0 = std::min(row0, down.first[y]);
        row1 = std::max(row1, down.first[y] + down.count[y]);
    }
    row1 = std::max(row0, row1);

    if (static_cast<std::size_t>(row1 - row0) * line * sizeof(float) <= kSmallIntermediate) {
        std::vector<float> rows(static_cast<std::size_t>(row1 - row0) * line);
        const std::size_t across_cost = span + static_cast<std::size_t>(width) * across.width * C;
        parallel_rows(static_cast<std::size_t>(row1 - row0), across_cost, [&](std::size_t begin, std::size_t end) {
            std::vector<float> source(span);
            for (auto j = begin; j < end; ++j)
                filter_across<C>(across, width, col0, col1, load, row0 + static_cast<int>(j), source.data(),
                                 rows.data() + j * line);
        });
        auto filtered = [&](int j) -> const float* { return rows.data() + static_cast<std::size_t>(j - row0) * line; };
        parallel_rows(static_cast<std::size_t>(height), line * static_cast<std::size_t>(down.width),
                      [&](std::size_t y_begin, std::size_t y_end) {
                          std::vector<float> acc(line);
                          for (auto y = static_cast<int>(y_begin); y < static_cast<int>(y_end); ++y) {
                              filter_down(down, y, line, filtered, acc.data());
                              store(y, acc.data());
                          }
                      });
        return;
    }

    // Rows of output are split over threads; each thread keeps a ring of
    // filtered source rows, so memory stays a few rows wide.
    const int ring_size = std::max(1, *std::max_element(down.count.begin(), down.count.end()));
    const std::size_t cost = line * static_cast<std::size_t>(ring_size + across.width);
    parallel_rows(static_cast<std::size_t>(height), cost, [&](std::size_t y_begin, std::size_t y_end) {
        std::vector<float> source(span);
        std::vector<float> ring(line * ring_size);
        std::vector<int> held(ring_size, -1);
        std::vector<float> acc(line);

        auto filtered = [&](int j) -> const float* {
            const int slot = j % ring_size;
            float* out = ring.data() + line * slot;
            if (held[slot] == j)
                return out;
            filter_across<C>(across, width, col0, col1, load, j, source.data(), out);
            held[slot] = j;
            return out;
        };

        for (auto y = static_cast<int>(y_begin); y < static_cast<int>(y_end); ++y) {
            filter_down(down, y, line, filtered, acc.data());
            store(y, acc.data());
        }
    });
}

bool fully_opaque(const RgbaView& source)
{
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* p = source.row(y);
        for (int x = 0; x < source.width; ++x)
            if (p[x * 4 + 3] != 255)
                return false;
    }
    return true;
}

// A box of the output's own size on whole pixels is a plain copy; copying
// keeps even the colours under fully transparent pixels.
bool is_copy(SourceBox box, int width, int height)
{
    return box.left == std::floor(box.left) && box.top == std::floor(box.top) && box.right - box.left == width
           && box.bottom - box.top == height;
}

}  // namespace

void resample_rgba(const RgbaView& source, SourceBox box, Filter filter, RgbaImage& target, int x, int y, int width,
                   int height)
{
    if (is_copy(box, width, height)) {
        const auto left = static_cast<std::size_t>(box.left);
        const auto top = static_cast<int>(box.top);
        for (int row = 0; row < height; ++row)
            std::copy_n(source.row(top + row) + left * 4, static_cast<std::size_t>(width) * 4,
                        target.row(y + row) + static_cast<std::size_t>(x) * 4);
        return;
    }
    const Taps across = make_taps(source.width, box.left, box.right, width, filter);
    const Taps down = make_taps(source.height, box.top, box.bottom, height, filter);
    auto out_row = [&](int row) { return target.row(y + row) + static_cast<std::size_t>(x) * 4; };

    if (fully_opaque(source)) {
        auto load = [&](int j, int col0, int col1, float* out) {
            const std::uint8_t* p = source.row(j);
            for (int i = col0; i < col1; ++i)
                for (int c = 0; c < 3; ++c)
                    *out++ = p[i * 4 + c];
        };
        auto store = [&](int row, const float* acc) {
            std::uint8_t* p = out_row(row);
            for (int i = 0; i < width; ++i, p += 4, acc += 3) {
                p[0] = to_byte(acc[0]);
                p[1] = to_byte(acc[1]);
                p[2] = to_byte(acc[2]);
                p[3] = 255;
            }
        };
        convolve<3>(across, down, width, height, load, store);
        return;
    }

    auto load = [&](int j, int col0, int col1, float* out) {
        const std::uint8_t* p = source.row(j);
        for (int i = col0; i < col1; ++i) {
            const float a = p[i * 4 + 3];
            *out++ = p[i * 4] * a;
            *out++ = p[i * 4 + 1] * a;
            *out++ = p[i * 4 + 2] * a;
            *out++ = a;
        }
    };
    auto store = [&](int row, const float* acc) {
        std::uint8_t* p = out_row(row);
        for (int i = 0; i < width; ++i, p += 4, acc += 4) {
            const std::uint8_t alpha = to_byte(acc[3]);
            if (alpha == 0) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            p[0] = to_byte(acc[0] / acc[3]);
            p[1] = to_byte(acc[1] / acc[3]);
            p[2] = to_byte(acc[2] / acc[3]);
            p[3] = alpha;
        }
    };
    convolve<4>(across, down, width, height, load, store);
}

std::vector<std::uint8_t> resample_grey(const std::uint8_t* source, int source_width, int source_height, int width,
                                        int height, Filter filter)
{
    const Taps across = make_taps(source_width, 0.0, source_width, width, filter);
    const Taps down = make_taps(source_height, 0.0, source_height, height, filter);
    std::vector<std::uint8_t> result(static_cast<std::size_t>(width) * height);
    auto load = [&](int j, int col0, int col1, float* out) {
        const std::uint8_t* p = source + static_cast<std::size_t>(j) * source_width;
        for (int i = col0; i < col1; ++i)
            *out++ = p[i];
    };
    auto store = [&](int row, const float* acc) {
        std::uint8_t* p = result.data() + static_cast<std::size_t>(row) * width;
        for (int i = 0; i < width; ++i)
            p[i] = to_byte(acc[i]);
    };
    convolve<1>(across, down, width, height, load, store);
    return result;
}

}  // namespace orvane
