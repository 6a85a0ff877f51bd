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
// The one marker besides the restart markers without a segment after it.
constexpr unsigned char kTemporary = 0x01;

bool restart_marker(unsigned char code)
{
    return code >= 0xd0 && code <= 0xd7;
}

// The offset of the next marker from `offset` on, as libjpeg finds it: past
// a scan's data, its stuffed zero bytes and restart markers, and past any
// bytes where a marker should be; -1 when the file ends first.
off_t next_marker(WindowedFile& file, off_t offset)
{
    for (;;) {
        const auto bytes = file.from(offset);
        if (bytes.empty())
            return -1;
        const auto found = std::find(bytes.begin(), bytes.end(), kMarkerStart);
        offset += found - bytes.begin();
        if (found == bytes.end())
            continue;
        const unsigned char* pair = file.at(offset, 2);
        if (!pair)
            return -1;
        const unsigned char code = pair[1];
        if (code == kMarkerStart)
            offset += 1;  // a fill byte before the marker
        else if (code == 0 || restart_marker(code))
            offset += 2;
        else
            return offset;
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
        const unsigned char code = file.at(offset, 2)[1];
        if (code == kEndOfImage || code == kStartOfImage)
            break;
        if (code == kTemporary) {
            offset += 2;
            continue;
        }
        const unsigned char* length = file.at(offset + 2, 2);
        if (!length || (length[0] << 8 | length[1]) < 2)
            break;
        if (code == kStartOfScan)
            ++scans;
        offset += 2 + (length[0] << 8 | length[1]);
    }
    return scans;
}

}  // namespace orvane
