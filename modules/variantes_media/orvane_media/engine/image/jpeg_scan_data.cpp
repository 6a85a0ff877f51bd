#include "orvane_media/engine/image/jpeg_scan_data.hpp"

#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <sys/types.h>

// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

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
    bool stopped;
    JOCTET* buffer;
};

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool data_missing;
};

void on_fatal(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

// The warnings that mean blocks without data: a scan that ends at a marker,
// a file that ends, a restart interval lost.
void on_message(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    const int code = info->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_MUST_RESYNC)
        reinterpret_cast<Errors*>(info->err)->data_missing = true;
}

void on_start(j_decompress_ptr) {}
void on_end(j_decompress_ptr) {}

boolean on_fill(j_decompress_ptr info)
{
    auto* reader = reinterpret_cast<Reader*>(info->src);
    if (work_stopped()) {
        reader->stopped = true;
        ERREXIT(info, JERR_INPUT_EOF);
    }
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

// Decodes to the last row; false on a fatal error of libjpeg.
bool decode_all(jpeg_decompress_struct& info, Reader& reader, Errors& errors)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_decompress(&info);
    reader.buffer = static_cast<JOCTET*>(
        (*info.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, kReadSize));
    info.src = &reader.manager;
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    const JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                       info.output_width * info.output_components,
                                                       static_cast<JDIMENSION>(info.rec_outbuf_height));
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(info.rec_outbuf_height));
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
    Reader reader{};
    reader.fd = fd;
    reader.manager.init_source = on_start;
    reader.manager.fill_input_buffer = on_fill;
    reader.manager.skip_input_data = on_skip;
    reader.manager.resync_to_restart = jpeg_resync_to_restart;
    reader.manager.term_source = on_end;
    const bool decoded = decode_all(info, reader, errors);
    jpeg_destroy_decompress(&info);
    if (reader.stopped)
        check_work_stop();
    return decoded && !errors.data_missing;
}

}  // namespace orvane
