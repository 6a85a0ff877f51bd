#pragma once
// The job's manifest.json: its public snapshot, kept up to date inside the
// output folder.

namespace orvane {

class Batch;

// Replaces manifest.json in one rename, so a reader never sees half of it;
// does nothing before the output folder exists. Throws OsError.
void manifest(Batch& job);

// For a stopped job whose worker has not ended: concludes the job, writes
// its manifest once more and closes its output folder, so that nothing of
// the worker lands there after that manifest. Throws OsError.
void final_manifest(Batch& job);

}  // namespace orvane
