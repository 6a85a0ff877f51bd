#pragma once
// The scans of a JPEG file, counted from its markers before anything is
// decoded. libjpeg reads every scan of a progressive picture in one call, the
// first time any of its rows is asked for; a file of thousands of scans, each
// a pass over every block, holds that call for tens of seconds, while real
// encoders write about ten.

#include <cstdint>

namespace orvane {

// The start-of-scan markers of the first picture of the file open at `fd`,
// up to its end marker, read with pread so that the descriptor's position
// stays as it is; 0 for a file that is no JPEG. Never fewer than the scans
// that libjpeg reads of it. OsError when the file cannot be read, Cancelled
// once the stop of this thread's image work is set.
std::uint32_t jpeg_scan_count(int fd);

}  // namespace orvane
