#pragma once
// What the stand-in job steps of the worker's tests answer: the record of a
// source taken for a 64 × 48 photo, and the record of an export written as
// the stand-in render chose.

#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "orvane_media/json.hpp"

#include <filesystem>

namespace orvane::test {

inline Json stand_in_source_record(const SourceFile& source)
{
    return Json{{"name", source.given.filename().string()},
                {"sha256", sha256(source.given)},
                {"kind", "image"},
                {"width", 64},
                {"height", 48},
                {"audio", false}};
}

inline Json stand_in_render_record(const std::filesystem::path& output)
{
    return Json{{"elapsed_seconds", 0.001},
                {"validation", {{"decodable", true}}},
                {"sha256", sha256(output)},
                {"visual_sample", Json::object()}};
}

}  // namespace orvane::test
