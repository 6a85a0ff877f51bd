#pragma once
// The stop event of the job whose image work runs on this thread. The pixel
// loops and libvips computations far below a job's steps have no job at hand:
// they find its stop here and end with Cancelled once it is set.

namespace orvane {

class Event;

// For its lifetime, `stop` (none: null) rules the image work on this thread.
class WorkStopScope {
public:
    explicit WorkStopScope(const Event* stop) noexcept;
    ~WorkStopScope();
    WorkStopScope(const WorkStopScope&) = delete;
    WorkStopScope& operator=(const WorkStopScope&) = delete;

private:
    const Event* previous_;
};

// The stop that rules the image work on this thread, or null.
const Event* work_stop() noexcept;

// Whether that stop is set: for the decoders' callbacks, which must not throw.
bool work_stopped();

// Cancelled when that stop is set.
void check_work_stop();

}  // namespace orvane
