#pragma once
// The folder a bench makes its sources in: the one named on the command
// line, kept afterwards, else a fresh one under the temporary folder.

#include <filesystem>

namespace orvane::bench {

std::filesystem::path scratch_folder(int argc, char** argv, const char* prefix);

}  // namespace orvane::bench
