#include "orvane_media/engine/execute.hpp"

#include "orvane_media/engine/batch.hpp"

namespace orvane {

// Stand-in until the export pipeline lands: moves the job through its
// statuses without making anything.
void execute(Batch& job)
{
    job.update({{"status", "running"}});
    if (job.stop.is_set())
        job.update({{"status", "cancelled"}, {"phase", "Annulé"}});
    else
        job.update({{"status", "completed"}, {"phase", "Terminé"}});
}

}  // namespace orvane
