/*
 * Computes a variant's geometry in two steps: zoom_window picks the rectangle of the photo to
 * keep, and place decides which part of the picture fills which rectangle of the output frame.
 */
#include "orvane_media/engine/image/layout.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Nearest integer, ties to even, on the exact double.
int round_even(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

PixelWindow zoom_window(int width, int height, double zoom, double x, double y)
{
    // For 1000 × 800 at zoom 2 with x = y = 0.5, the window is 500 × 400 with its corner at 250,
    // 200; a width of 5 at zoom 2 gives 2.5, which rounds to 2.
    const int cw = std::max(1, round_even(width / zoom));
    const int ch = std::max(1, round_even(height / zoom));
    return {round_even((width - cw) * x), round_even((height - ch) * y), cw, ch};
}

Placement place(int width, int height, int frame_width, int frame_height, std::string_view layout, std::string_view fit)
{
    const double w = width, h = height, tw = frame_width, th = frame_height;
    const SourceBox whole{0.0, 0.0, w, h};
    const PixelWindow frame{0, 0, frame_width, frame_height};
    if (layout == "original")
        return {whole, frame};

    const double ratio = w / h, frame_ratio = tw / th;
    if (fit == "crop") {
        if (ratio == frame_ratio)
            return {whole, frame};
        const double rw = ratio > frame_ratio ? tw / th * h : w;
        const double rh = ratio > frame_ratio ? h : w * th / tw;
        const double left = (w - rw) / 2, top = (h - rh) / 2;
        return {{left, top, left + rw, top + rh}, frame};
    }

    // Pad: 4000 × 3000 into 1000 × 1000 gives 1000 × 750 at top 125.
    int inner_w = frame_width, inner_h = frame_height;
    // A sliver of a picture still keeps one row or column.
    if (ratio > frame_ratio)
        inner_h = std::max(1, round_even(h / w * tw));
    else if (ratio < frame_ratio)
        inner_w = std::max(1, round_even(w / h * th));
    return {whole, {(frame_width - inner_w) / 2, (frame_height - inner_h) / 2, inner_w, inner_h}};
}

}  // namespace orvane
