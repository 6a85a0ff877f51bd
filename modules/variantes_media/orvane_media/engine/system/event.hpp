#pragma once
// A flag that is set once, tested from any thread and waited for with a
// time-out.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane {

class Event {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }

    bool is_set() const
    {
        std::lock_guard lock(mutex_);
        return set_;
    }

    // True when the event is set, at once or within `timeout`.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace orvane
