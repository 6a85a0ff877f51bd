#include "orvane_media/engine/job/manifest.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/public.hpp"

namespace orvane {

namespace {

void write_manifest(Batch& job, const OutputTree& tree)
{
    Json content = instantane_public(job.snapshot());
    content["engine_contract_version"] = VERSION;
    content["output_directory"] = tree.path().string();
    tree.replace_manifest(dump_manifest(content));
}

}  // namespace

void manifest(Batch& job)
{
    if (const auto tree = job.output())
        write_manifest(job, *tree);
}

void final_manifest(Batch& job)
{
    // A tree that the worker sets while the job is concluded is the one
    // that `conclude` returns.
    auto tree = job.output();
    if (!tree && !(tree = job.conclude()))
        return;
    // The worker's writes into the tree and this last one come one after
    // the other: none of them lands after it.
    tree->close([&] {
        job.conclude();
        write_manifest(job, *tree);
    });
}

}  // namespace orvane
