#pragma once
// The thread that serves one accepted connection: started for it, detached,
// ended with it, so it never holds the process open at exit.

#include <cstddef>
#include <functional>

namespace orvane::http {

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

// Runs `serve` on a new detached thread with a stack of kConnectionStack;
// `serve` must not throw. Throws std::system_error when no thread can be
// started.
void start_connection_thread(std::function<void()> serve);

}  // namespace orvane::http
