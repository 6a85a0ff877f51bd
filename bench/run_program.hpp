#pragma once
// Runs a program from an argument list to its end, its standard output read
// and dropped, its standard error shared with the bench.

#include <string>
#include <vector>

namespace orvane::bench {

// Throws std::runtime_error when the program does not exit with 0.
void run_program(const std::vector<std::string>& args);

}  // namespace orvane::bench
