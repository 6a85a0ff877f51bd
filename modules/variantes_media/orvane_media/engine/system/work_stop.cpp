/*
 * Keeps one stop pointer per thread; each WorkStopScope saves the pointer it replaces and puts it
 * back when destroyed, so nested scopes unwind in reverse order and checks always read the
 * innermost stop.
 */
#include "orvane_media/engine/system/work_stop.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/event.hpp"

namespace orvane {

namespace {

thread_local const Event* current_stop = nullptr;

}  // namespace

WorkStopScope::WorkStopScope(const Event* stop) noexcept : previous_(current_stop)
{
    current_stop = stop;
}

WorkStopScope::~WorkStopScope()
{
    current_stop = previous_;
}

const Event* work_stop() noexcept
{
    return current_stop;
}

bool work_stopped()
{
    return current_stop && current_stop->is_set();
}

void check_work_stop()
{
    if (work_stopped())
        throw Cancelled();
}

}  // namespace orvane
