#include "orvane_media/engine/manifest.hpp"

#include "orvane_media/engine/batch.hpp"
#include "orvane_media/engine/errors.hpp"
#include "orvane_media/engine/file_descriptor.hpp"
#include "orvane_media/engine/system_call.hpp"
#include "orvane_media/public.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane {

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text)
{
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file)
        throw OsError(errno, path);
    if (write_all(file.get(), text) != 0)
        throw OsError(errno, path);
    file.close(path);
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
        write_file(writing, dump_manifest(content));
        if (std::rename(writing.c_str(), final_path.c_str()) != 0)
            throw OsError(errno, final_path);
    } catch (const OsError&) {
        // A full disk leaves a cut text behind: only a whole manifest stays.
        ::unlink(writing.c_str());
        throw;
    }
}

}  // namespace orvane
