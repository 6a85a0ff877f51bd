#pragma once
// The body of a job's worker thread: the output folder, one export after the
// other, the statuses and the manifest.

#include "orvane_media/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane {

class Batch;
class Engine;
class TreeFolder;
struct SourceFile;

// What a job calls outside itself; the tests replace some of it. The job
// opens each source once and keeps it open for its inspection and all its
// renders; each render writes the new file `name` of a held folder.
struct JobSteps {
    std::function<Json(const Engine& engine, const SourceFile& source, Batch& job)> inspect;
    std::function<Json(const Engine& engine, const SourceFile& source, const Json& info, const TreeFolder& folder,
                       const std::string& name, const Json& recipe, Batch& job, bool preview)>
        render;
    // Bytes available to the user on the file system of a folder.
    std::function<std::uintmax_t(const std::filesystem::path& folder)> free_space;
};

// Source inspection, the render step and the file system's own free space;
// the steps of one call share the photo in work, so each call serves one job.
JobSteps job_steps();

// Runs the whole job and returns its final snapshot. Raises nothing but the
// failure of the last manifest write.
Json execute(Batch& job);
Json execute_with(Batch& job, const JobSteps& steps);

}  // namespace orvane
