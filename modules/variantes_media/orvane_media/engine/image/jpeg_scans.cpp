#include "orvane_media/engine/image/jpeg_scans.hpp"

#include "orvane_media/engine/system/windowed_file.hpp"

#include <sys/types.h>

#include <algorithm>

namespace orvane {

namespace {

constexpr unsigned char kMarkerStart = 0xff;
constexpr unsigned char kStartOfImage = 0xd8;
constexpr unsigned char kEndOfImage = 0xd9;
constexpr unsigned char kStartOfScan = 0xda;
constexpr unsigned char kFirstFrame = 0xc0;

// The codes after 0xff that stand alone: a stuffed zero of scan data, the
// restart markers, and every code below the frame markers, which libjpeg
// drops where a restart marker should be and fails on elsewhere. None has a
// length after it.
bool without_segment(unsigned char code)
{
    return code < kFirstFrame || (code >= 0xd0 && code <= 0xd7);
}

bool fill_byte(unsigned char byte)
{
    return byte == kMarkerStart;
}

// The offset of the next marker that has a segment or ends the picture, from
// `offset` on, as libjpeg finds it: past a scan's data and the codes that
// stand alone, past fill bytes, and past any bytes where a marker should be;
// -1 when the file ends first.
off_t next_marker(WindowedFile& file, off_t offset)
{
    for (;;) {
        const auto bytes = file.from(offset);
        if (bytes.empty())
            return -1;
        const auto first = std::find(bytes.begin(), bytes.end(), kMarkerStart);
        if (first == bytes.end()) {
            offset += static_cast<off_t>(bytes.size());
            continue;
        }
        // Of a run of 0xff, the last one starts the marker.
        const auto code = std::find_if_not(first, bytes.end(), fill_byte);
        offset += code - bytes.begin() - 1;
        if (code == bytes.end()) {
            // The run goes on past the window: read on from its last byte.
            if (!file.at(offset, 2))
                return -1;
        } else if (without_segment(*code)) {
            offset += 2;
        } else {
            return offset;
        }
    }
}

}  // namespace

std::uint32_t jpeg_scan_count(int fd)
{
    WindowedFile file(fd);
    const unsigned char* start = file.at(0, 2);
    if (!start || start[0] != kMarkerStart || start[1] != kStartOfImage)
        return 0;
    std::uint32_t scans = 0;
    for (off_t offset = next_marker(file, 2); offset >= 0; offset = next_marker(file, offset)) {
        // libjpeg reads nothing after an end, and fails at a second start.
        const unsigned char* marker = file.at(offset, 4);
        if (!marker || marker[1] == kEndOfImage || marker[1] == kStartOfImage)
            break;
        if (marker[1] == kStartOfScan)
            ++scans;
        // The length counts its own two bytes; libjpeg skips nothing after a
        // length of 0 or 1 and reads on from there.
        offset += 2 + std::max(marker[2] << 8 | marker[3], 2);
    }
    return scans;
}

}  // namespace orvane
