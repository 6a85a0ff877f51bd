/*
 * Writes the job's public snapshot, with the engine contract version and the output folder path
 * added, as the manifest of the job's output tree, but only once that tree exists.
 */
#include "orvane_media/engine/manifest.hpp"

#include "orvane_media/engine/batch.hpp"
#include "orvane_media/engine/output_tree.hpp"
#include "orvane_media/public.hpp"

namespace orvane {

void manifest(Batch& job)
{
    const auto tree = job.output();
    if (!tree)
        return;
    Json content = instantane_public(job.snapshot());
    content["engine_contract_version"] = VERSION;
    content["output_directory"] = tree->path().string();
    tree->replace_manifest(dump_manifest(content));
}

}  // namespace orvane
