#pragma once
// libvips computations that end soon after the job's stop is set. libvips
// tells an image's progress to its "eval" signal while its pixels are
// computed, and ends the computation once the image's kill flag is up.

#include "orvane_media/engine/system/work_stop.hpp"

#include <vips/vips8>

#include <glib-object.h>

namespace orvane {

// While it lives, a computation of `image`, or of any image made from it,
// is killed at its next step once the stop of this thread's image work is set.
class KillOnStop {
public:
    explicit KillOnStop(const vips::VImage& image);
    ~KillOnStop();
    KillOnStop(const KillOnStop&) = delete;
    KillOnStop& operator=(const KillOnStop&) = delete;

private:
    vips::VImage image_;
    gulong handler_ = 0;
};

// Runs `compute`, a computation of `image` or of images made from it, and
// hands its result to `take`, which owns it; when the stop ends it, Cancelled
// instead of libvips' error. libvips looks at the kill flag only between
// pieces of work, so a small image can come out whole after the stop: what
// it gives is then dropped for Cancelled too.
template <class Compute, class Take>
auto stoppable(const vips::VImage& image, Compute&& compute, Take&& take) -> decltype(take(compute()))
{
    const KillOnStop kill(image);
    try {
        auto owned = take(compute());
        check_work_stop();
        return owned;
    } catch (const vips::VError&) {
        check_work_stop();
        throw;
    }
}

}  // namespace orvane
