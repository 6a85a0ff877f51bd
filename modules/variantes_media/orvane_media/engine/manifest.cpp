#include "orvane_media/engine/manifest.hpp"

#include "orvane_media/engine/batch.hpp"
#include "orvane_media/engine/errors.hpp"
#include "orvane_media/public.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane {

namespace fs = std::filesystem;

namespace {

void write_all(const fs::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw OsError(errno, path);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            throw OsError(code, path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw OsError(errno, path);
}

}  // namespace

void manifest(Batch& job)
{
    const auto folder = job.directory();
    if (!folder)
        return;
    Json content = instantane_public(job.snapshot());
    content["engine_contract_version"] = VERSION;
    content["output_directory"] = folder->string();

    const fs::path writing = *folder / "manifest.writing";
    const fs::path final_path = *folder / "manifest.json";
    try {
        write_all(writing, dump_manifest(content));
        if (std::rename(writing.c_str(), final_path.c_str()) != 0)
            throw OsError(errno, final_path);
    } catch (const OsError&) {
        // A full disk leaves a cut text behind: only a whole manifest stays.
        ::unlink(writing.c_str());
        throw;
    }
}

}  // namespace orvane
