/*
 * Ties a libvips image's progress to the thread's work stop: the guard connects an "eval" handler
 * that raises the image's kill flag once the stop is set, and disconnects that handler when it is
 * destroyed.
 */
#include "orvane_media/engine/image/vips_stop.hpp"

#include "orvane_media/engine/system/event.hpp"

namespace orvane {

namespace {

void kill_when_stopped(VipsImage* image, VipsProgress*, void* stop)
{
    if (static_cast<const Event*>(stop)->is_set())
        vips_image_set_kill(image, TRUE);
}

}  // namespace

KillOnStop::KillOnStop(const vips::VImage& image) : image_(image)
{
    const Event* stop = work_stop();
    if (!stop)
        return;
    // Progress reporting must be on, or libvips emits no "eval" signal.
    vips_image_set_progress(image_.get_image(), TRUE);
    handler_ = g_signal_connect(image_.get_image(), "eval", G_CALLBACK(kill_when_stopped), const_cast<Event*>(stop));
}

KillOnStop::~KillOnStop()
{
    if (handler_)
        g_signal_handler_disconnect(image_.get_image(), handler_);
}

}  // namespace orvane
