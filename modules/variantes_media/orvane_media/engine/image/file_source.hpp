#pragma once
// A libvips source over an open file, read with pread from a position of its
// own: the descriptor's position stays as it is, and the source holds a copy
// of the descriptor, so that it may outlive the caller's. Its reads fail once
// the stop of the reading thread's image work is set: a decoder that reads
// as it decodes (the scans of a progressive JPEG, the passes of an interlaced
// PNG, all inside the first rows asked for) then ends at its next read
// instead of at the end of the picture.

#include <vips/vips8>

namespace orvane {

// OsError when the descriptor cannot be copied.
vips::VSource file_source(int fd);

}  // namespace orvane
