#pragma once
// The C allocator's settings for the engine's process, set once at start-up.

namespace orvane {

// Keeps glibc to two arenas. Every pixel loop runs on threads of its own and
// libvips on a pool of its own; with an arena per thread, each kept the large
// row buffers it had freed, and a job's peak grew by tens of megabytes.
void tune_allocator();

}  // namespace orvane
