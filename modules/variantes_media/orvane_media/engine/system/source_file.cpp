#include "orvane_media/engine/system/source_file.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/regular_file.hpp"

namespace orvane {

namespace {

const char* const kUnsupported = "Format non pris en charge. Utiliser JPG, PNG, WEBP, MP4 ou MOV ; HEIC non vérifié.";

}  // namespace

SourceFile open_source(const std::filesystem::path& path)
{
    SourceFile source{path, {}, {}, {}};
    try {
        source.resolved = std::filesystem::canonical(path);
    } catch (const std::filesystem::filesystem_error& e) {
        throw OsError(e);
    }
    source.suffix = suffix_of(source.resolved.string());
    if (!is_image_suffix(source.suffix) && !is_video_suffix(source.suffix))
        throw MediaError(kUnsupported);
    // The kind is told by the open file itself, not by an earlier look at
    // the path, which may hold something else by now.
    source.file = open_regular_file(source.resolved);
    if (!source.file)
        throw MediaError(kUnsupported);
    return source;
}

}  // namespace orvane
