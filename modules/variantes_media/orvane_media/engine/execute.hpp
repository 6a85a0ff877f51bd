#pragma once
// The body of a job's worker thread.

namespace orvane {

class Batch;

void execute(Batch& job);

}  // namespace orvane
