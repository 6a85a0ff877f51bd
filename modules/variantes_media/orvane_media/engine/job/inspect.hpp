#pragma once
// Source inspection: the bytes' hash, the media description, and the refusal
// of what the engine cannot transform faithfully. What passes is described by
// the source-info record.

#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/json.hpp"

#include <filesystem>
#include <string>

namespace orvane {

class Batch;
class Engine;
class HeldPath;
class PreparedSource;
struct SourceFile;

// SHA-256 of the file's bytes as 64 lowercase hexadecimal digits, read in
// blocks of 1 MiB; Cancelled after a block when `stop` is set.
std::string sha256(const std::filesystem::path& path, const Event* stop = nullptr);
// The same from the open `file`, read from where it stands to its end;
// `path` names it in errors.
std::string sha256(int file, const std::filesystem::path& path, const Event* stop = nullptr);

// ffprobe's JSON description of the held file (streams and container),
// through the job's runner when a job is given.
Json probe(const Engine& engine, const HeldPath& file, Batch* job = nullptr);

// The source-info record of a photo or video, or the MediaError that refuses
// it; errors of the file system pass through as OsError.
Json inspect(const Engine& engine, const std::filesystem::path& path, Batch& job);

// The same, leaving a photo's decoded pixels in `prepared` for its variants;
// whatever `prepared` held of an earlier source is freed first.
Json inspect(const Engine& engine, const std::filesystem::path& path, Batch& job, PreparedSource& prepared);

// The same from a source already opened: its hash, its picture and its
// probe all read that open file, never its path again.
Json inspect(const Engine& engine, const SourceFile& source, Batch& job, PreparedSource& prepared);

// The video keys of a source-info record (`kind` to `alpha`) from a media
// description, or the MediaError that refuses the file.
Json video_source_info(const Json& media);

}  // namespace orvane
