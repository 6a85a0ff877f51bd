#pragma once
// The frames that a PNG file announces. libvips' PNG reader shows the first
// picture of an animated PNG and nothing of its animation; the animation
// control chunk (acTL), which must come before the first image data, counts
// the frames.

#include <cstdint>

namespace orvane {

// The frame count of the acTL chunk of the file open at `fd`, read from its
// start with pread, so that the descriptor's position stays as it is; 1 for
// a PNG without one and for a file that is no PNG at all. OsError when the
// file cannot be read, Cancelled once the stop of this thread's image work
// is set.
std::uint32_t png_frame_count(int fd);

}  // namespace orvane
