#pragma once
// The writes into a job's output tree, closed for good once its last
// manifest is in place: a worker that outlived the engine's wait for it then
// adds nothing that this manifest does not show.

#include <functional>
#include <mutex>

namespace orvane {

class TreeFence {
public:
    using Hold = std::unique_lock<std::recursive_mutex>;

    // Held for one write into the tree, alone among the tree's writes;
    // Cancelled once the tree is closed.
    Hold enter() const;
    // The same, not held (false) once the tree is closed.
    Hold enter_if_open() const;

    // Runs `last` as the tree's last write, then closes the tree, also when
    // `last` fails; false, without running it, when it was closed already.
    bool close(const std::function<void()>& last);

private:
    // Re-entrant: a write may be made of others, and so may the last one.
    mutable std::recursive_mutex mutex_;
    bool closed_ = false;
};

}  // namespace orvane
