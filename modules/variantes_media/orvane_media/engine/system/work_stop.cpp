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

void check_work_stop()
{
    if (current_stop && current_stop->is_set())
        throw Cancelled();
}

}  // namespace orvane
