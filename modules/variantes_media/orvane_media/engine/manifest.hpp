#pragma once
// The job's manifest.json: its public snapshot, kept up to date inside the
// output folder.

namespace orvane {

class Batch;

// Replaces manifest.json in one rename, so a reader never sees half of it;
// does nothing before the output folder exists. Throws OsError.
void manifest(Batch& job);

}  // namespace orvane
