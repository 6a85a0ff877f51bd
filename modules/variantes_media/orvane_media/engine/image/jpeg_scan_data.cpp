#include "orvane_media/engine/image/jpeg_scan_data.hpp"

#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <sys/types.h>

// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// After libjpeg's configuration, which decides whether the arithmetic
// decoder's codes exist.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace orvane {

namespace {

constexpr std::size_t kReadSize = 65536;
constexpr JOCTET kFakeEnd[] = {0xff, JPEG_EOI};

// libjpeg calls back into these with its own structures, the first member
// of each of ours; its fatal errors end with longjmp, so nothing between
// setjmp and the jump may own a resource.
struct Reader {
    jpeg_source_mgr manager;
    int fd;
    off_t offset;
    JOCTET* buffer;
};

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool data_faulty;
};

// The first output row that an arithmetic-coded scan decoded from no data.
struct Progress {
    jpeg_progress_mgr manager;
    JDIMENSION unfed_from;
};

void on_fatal(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

// The warnings that mean blocks without data (a scan that ends at a marker,
// a file that ends, a restart interval lost) or with corrupt data.
void on_message(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    const int code = info->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE
        || code == JWRN_ARITH_BAD_CODE)
        reinterpret_cast<Errors*>(info->err)->data_faulty = true;
}

bool is_restart(int marker)
{
    return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
}

// libjpeg calls this once per row of blocks decoded, in every scan. A marker
// that the arithmetic decoder has read while rows of its scan are left
// (restart markers aside, which each end an interval's data) ended the data
// early: the rows after the one it was read in come from zeros alone. Only
// the scans that carry the blocks' DC count: a band of AC coefficients that
// are zero over most of a picture ends that way in a few bytes.
void on_progress(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (work_stopped())
        ERREXIT(info, JERR_INPUT_EOF);
    if (!info->arith_code || info->Ss != 0 || info->unread_marker == 0 || is_restart(info->unread_marker)
        || info->input_iMCU_row >= info->total_iMCU_rows)
        return;
    auto* progress = reinterpret_cast<Progress*>(info->progress);
    const auto rows_per_block_row = static_cast<JDIMENSION>(info->max_v_samp_factor * info->min_DCT_scaled_size);
    progress->unfed_from = std::min(progress->unfed_from, (info->input_iMCU_row + 1) * rows_per_block_row);
}

void on_start(j_decompress_ptr) {}
void on_end(j_decompress_ptr) {}

boolean on_fill(j_decompress_ptr info)
{
    auto* reader = reinterpret_cast<Reader*>(info->src);
    if (work_stopped())
        ERREXIT(info, JERR_INPUT_EOF);
    const ssize_t got = read_full_at(reader->fd, reader->buffer, kReadSize, reader->offset);
    if (got < 0)
        ERREXIT(info, JERR_FILE_READ);
    if (got == 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        reader->manager.next_input_byte = kFakeEnd;
        reader->manager.bytes_in_buffer = sizeof kFakeEnd;
        return TRUE;
    }
    reader->offset += got;
    reader->manager.next_input_byte = reader->buffer;
    reader->manager.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

void on_skip(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    auto* reader = reinterpret_cast<Reader*>(info->src);
    const auto wanted = static_cast<std::size_t>(count);
    if (wanted <= reader->manager.bytes_in_buffer) {
        reader->manager.next_input_byte += wanted;
        reader->manager.bytes_in_buffer -= wanted;
        return;
    }
    reader->offset += static_cast<off_t>(wanted - reader->manager.bytes_in_buffer);
    reader->manager.bytes_in_buffer = 0;
}

// Whether every pixel of `row` has the colour `flat`, which the first row
// checked sets.
bool one_colour(const JSAMPLE* row, JDIMENSION width, int components, JSAMPLE* flat, bool& flat_known)
{
    const auto size = static_cast<std::size_t>(components);
    if (!flat_known) {
        std::memcpy(flat, row, size);
        flat_known = true;
    }
    for (JDIMENSION x = 0; x < width; ++x)
        if (std::memcmp(row + x * size, flat, size) != 0)
            return false;
    return true;
}

// Whether a progressive arithmetic-coded file sent every coefficient to its
// last bit: one cut inside a scan of AC coefficients ends with its later
// scans missing.
bool progression_complete(const jpeg_decompress_struct& info)
{
    if (!info.arith_code || !info.progressive_mode)
        return true;
    for (int c = 0; c < info.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (info.coef_bits[c][k] != 0)
                return false;
    return true;
}

// Decodes to the last row; false on a fatal error of libjpeg, when rows
// decoded from zeros are not all of one colour, and when coefficients were
// left out.
bool decode_all(jpeg_decompress_struct& info, Reader& reader, Progress& progress, Errors& errors)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_decompress(&info);
    reader.buffer = static_cast<JOCTET*>(
        (*info.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, kReadSize));
    info.src = &reader.manager;
    info.progress = &progress.manager;
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    if (!progression_complete(info))
        return false;
    const JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                      info.output_width * info.output_components,
                                                      static_cast<JDIMENSION>(info.rec_outbuf_height));
    JSAMPLE flat[MAX_COMPONENTS];
    bool flat_known = false;
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(info.rec_outbuf_height));
        for (JDIMENSION i = 0; i < got; ++i)
            if (first + i >= progress.unfed_from
                && !one_colour(rows[i], info.output_width, info.output_components, flat, flat_known))
                return false;
    }
    return true;
}

}  // namespace

bool jpeg_data_complete(int fd)
{
    jpeg_decompress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_fatal;
    errors.manager.emit_message = on_message;
    Progress progress{};
    progress.manager.progress_monitor = on_progress;
    progress.unfed_from = ~JDIMENSION{0};
    Reader reader{};
    reader.fd = fd;
    reader.manager.init_source = on_start;
    reader.manager.fill_input_buffer = on_fill;
    reader.manager.skip_input_data = on_skip;
    reader.manager.resync_to_restart = jpeg_resync_to_restart;
    reader.manager.term_source = on_end;
    const bool decoded = decode_all(info, reader, progress, errors);
    jpeg_destroy_decompress(&info);
    if (!decoded)
        check_work_stop();
    return decoded && !errors.data_faulty;
}

}  // namespace orvane
