/*
 * Gives libvips a custom source that reads a picture through its own duplicate of a descriptor.
 * Reads are positioned and the position is kept in OpenFile, so the caller's descriptor keeps its
 * offset, and the caller still owns and must close the original. Every read first checks
 * `work_stopped()` and fails when the thread's image work has been stopped. The OpenFile lives as
 * long as the read handler and is freed when that handler is disconnected.
 */
#include "orvane_media/engine/image/file_source.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace orvane {

namespace {

struct OpenFile {
    FileDescriptor fd;
    gint64 position = 0;
};

void free_open_file(gpointer file, GClosure*)
{
    delete static_cast<OpenFile*>(file);
}

// Returns the number of bytes read, 0 at the end of the file, or -1 on a stop or an error. The
// position advances only by what was actually read.
gint64 read_on(VipsSourceCustom*, void* buffer, gint64 length, gpointer data)
{
    auto* file = static_cast<OpenFile*>(data);
    if (work_stopped())
        return -1;
    const ssize_t got = read_full_at(file->fd.get(), buffer, static_cast<std::size_t>(length), file->position);
    if (got > 0)
        file->position += got;
    return got;
}

// Offsets count from the start, the current position, or the file size found by fstat. For
// example, SEEK_END with -10 on a 100-byte file gives 90. A result before the start, or an unknown
// `whence`, returns -1 and leaves the position unchanged.
gint64 seek_on(VipsSourceCustom*, gint64 offset, int whence, gpointer data)
{
    auto* file = static_cast<OpenFile*>(data);
    gint64 base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END) {
        struct stat status {};
        if (::fstat(file->fd.get(), &status) != 0)
            return -1;
        base = status.st_size;
    } else if (whence != SEEK_SET)
        return -1;
    if (base + offset < 0)
        return -1;
    file->position = base + offset;
    return file->position;
}

}  // namespace

vips::VSource file_source(int fd)
{
    auto file = std::make_unique<OpenFile>();
    // The duplicate lets the source stay valid after the caller closes `fd`, and close-on-exec
    // keeps it out of spawned children.
    file->fd = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!file->fd)
        throw OsError(errno, {});
    VipsSourceCustom* source = vips_source_custom_new();
    // The read handler owns the file: it goes with the source.
    OpenFile* owned = file.release();
    g_signal_connect_data(source, "read", G_CALLBACK(read_on), owned, free_open_file, GConnectFlags{});
    // The seek handler shares the same OpenFile but has no free function, so the file is freed
    // only once, through the read handler.
    g_signal_connect(source, "seek", G_CALLBACK(seek_on), owned);
    return vips::VSource(VIPS_SOURCE(source));
}

}  // namespace orvane
