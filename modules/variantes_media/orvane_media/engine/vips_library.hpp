#pragma once
// libvips is started once per process, whichever thread needs it first, with
// its operation cache off: every image is opened once, and the cache would
// only keep decoded pixels alive.

namespace orvane {

void ensure_vips();

}  // namespace orvane
