#pragma once
// The threads that serve accepted connections. Every connection is served at
// once on a thread of its own: a parked thread when one is free, else a new
// one, so the number of threads follows the load without a thread being born
// and dying for every request. Threads are detached and never hold the
// process open at exit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvane::http {

// A parked thread that gets no connection for this long ends.
inline constexpr std::chrono::seconds kIdleThreadTime{2};

// The stack of a connection thread. The deepest request is a JSON body
// nested as deep as the reader takes it (kMaxJsonDepth), whose copies recurse
// once per level. Its high-water mark on a connection thread, measured over
// the engine's black-box tests: 57 KiB optimised, 480 KiB with
// AddressSanitizer. Each size leaves four times that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_SANITIZED 1
#endif
#endif
#ifdef ORVANE_SANITIZED
inline constexpr std::size_t kConnectionStack = 2 << 20;
#else
inline constexpr std::size_t kConnectionStack = 256 << 10;
#endif

// What the threads are named, as the system lists them.
inline constexpr const char* kConnectionThreadName = "http";

class ConnectionThreads {
public:
    // `serve` answers one connection and closes `fd`; it must not throw.
    explicit ConnectionThreads(std::function<void(int fd)> serve);

    // Serves `fd` on a parked thread, or else on a new one. Throws
    // std::system_error when no thread can be started; `fd` then stays the
    // caller's.
    void serve(int fd);

    struct Shared;

private:
    static void* run(void* start);

    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::http
