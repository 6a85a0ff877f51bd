#include "orvane_media/connection_threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

namespace orvane::http {

namespace {

// A parked thread's place: the connection handed to it, if any.
struct Parked {
    std::condition_variable wake;
    int fd = -1;
};

}  // namespace

struct ConnectionThreads::Shared {
    std::function<void(int fd)> serve;
    std::mutex mutex;
    std::vector<Parked*> parked;  // the last one parked gets work first: its stack is warm

    // The next connection for a thread that has served one, or -1 once it
    // has waited in vain.
    int next_connection(Parked& place)
    {
        std::unique_lock guard(mutex);
        place.fd = -1;
        parked.push_back(&place);
        // Whoever hands a connection over takes the place out of the list.
        if (!place.wake.wait_for(guard, kIdleThreadTime, [&] { return place.fd >= 0; }))
            parked.erase(std::find(parked.begin(), parked.end(), &place));
        return place.fd;
    }

    // Hands `fd` to a parked thread; false when none is parked.
    bool hand_over(int fd)
    {
        std::lock_guard guard(mutex);
        if (parked.empty())
            return false;
        Parked* place = parked.back();
        parked.pop_back();
        place->fd = fd;
        // Under the lock: once it is released the thread may end, its place with it.
        place->wake.notify_one();
        return true;
    }
};

namespace {

struct Start {
    std::shared_ptr<ConnectionThreads::Shared> shared;
    int fd;
};

}  // namespace

ConnectionThreads::ConnectionThreads(std::function<void(int fd)> serve) : shared_(std::make_shared<Shared>())
{
    shared_->serve = std::move(serve);
}

void* ConnectionThreads::run(void* start_arg)
{
    auto* start = static_cast<Start*>(start_arg);
    std::shared_ptr<Shared> shared = std::move(start->shared);
    int fd = start->fd;
    delete start;
    pthread_setname_np(pthread_self(), kConnectionThreadName);
    Parked place;
    for (; fd >= 0; fd = shared->next_connection(place))
        shared->serve(fd);
    return nullptr;
}

void ConnectionThreads::serve(int fd)
{
    if (shared_->hand_over(fd))
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new Start{shared_, fd};
    pthread_t thread;
    int err = pthread_create(&thread, &attr, run, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        throw std::system_error(err, std::generic_category(), "pthread_create");
    }
}

}  // namespace orvane::http
