/*
 * A recursive mutex and a closed flag: each write holds the lock, and close runs the last write
 * under the same lock. No write interleaves with another, and none begins once the flag is set.
 */
#include "orvane_media/engine/system/tree_fence.hpp"

#include "orvane_media/engine/system/errors.hpp"

namespace orvane {

TreeFence::Hold TreeFence::enter() const
{
    // An unowned hold means the tree was closed.
    Hold hold = enter_if_open();
    if (!hold)
        throw Cancelled();
    return hold;
}

TreeFence::Hold TreeFence::enter_if_open() const
{
    // The lock is taken even for a closed tree and then released, so closed_ is read under the
    // lock and a close in progress finishes first.
    Hold hold(mutex_);
    if (closed_)
        hold.unlock();
    return hold;
}

bool TreeFence::close(const std::function<void()>& last)
{
    const std::lock_guard guard(mutex_);
    if (closed_)
        return false;
    // Closing sets the flag from its destructor, so an exception out of `last` still closes the
    // tree.
    struct Closing {
        bool& closed;
        ~Closing() { closed = true; }
    } closing{closed_};
    // `last` may enter the fence itself; the recursive mutex lets this thread lock again.
    last();
    return true;
}

}  // namespace orvane
