#pragma once
// The geometry of a variant: the zoom window cut from the photo, then where
// the picture lands in the output frame.

#include "orvane_media/engine/image/resample.hpp"

#include <string_view>

namespace orvane {

struct PixelWindow {
    int left;
    int top;
    int width;
    int height;
};

// The window of a zoom-in: w / zoom by h / zoom (rounded, ties to even, at
// least 1), its corner at `x` and `y` of the spare room, rounded likewise.
PixelWindow zoom_window(int width, int height, double zoom, double x, double y);

// Which region of the picture is resampled into which rectangle of the frame.
struct Placement {
    SourceBox source;
    PixelWindow target;
};

// `layout` "original" stretches to the frame; otherwise `fit` "crop" covers
// it with the centred region of its aspect, and "pad" fits inside it, centred
// with any odd spare pixel on the right or at the bottom.
Placement place(int width, int height, int frame_width, int frame_height, std::string_view layout,
                std::string_view fit);

}  // namespace orvane
