#pragma once
// The engine's command line and the life of its server.

namespace orvane {

// The whole process start: frame check, signal handler, parent watch, main.
int entree(int argc, char** argv);

}  // namespace orvane
