/*
 * Starts one detached pthread per connection with the stack size kConnectionStack. The callable is
 * moved to the heap, and its ownership passes to the thread's entry function, which deletes it
 * after the callable returns.
 */
#include "orvane_media/server/connection_thread.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace orvane::http {

namespace {

void* run(void* serve_arg)
{
    // The callable is taken into a unique_ptr first, so it is freed when run returns.
    std::unique_ptr<std::function<void()>> serve(static_cast<std::function<void()>*>(serve_arg));
    pthread_setname_np(pthread_self(), kConnectionThreadName);
    (*serve)();
    return nullptr;
}

}  // namespace

void start_connection_thread(std::function<void()> serve)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Held on the heap so it outlives this call; if pthread_create fails, the unique_ptr still
    // frees it.
    auto owned = std::make_unique<std::function<void()>>(std::move(serve));
    pthread_t thread;
    int err = pthread_create(&thread, &attr, run, owned.get());
    pthread_attr_destroy(&attr);
    if (err != 0)
        throw std::system_error(err, std::generic_category(), "pthread_create");
    owned.release();  // the thread owns it now
}

}  // namespace orvane::http
