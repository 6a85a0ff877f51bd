#pragma once
// The engine's command line and the life of its server.

#include "orvane_media/engine/job/tools.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// The whole process start: frame check, stop handlers, parent watch, main.
// Returns the exit status.
int entree(int argc, char** argv);

int main(const std::vector<std::string>& argv);
int servir(std::shared_ptr<const Engine> engine, std::int64_t port, bool ouvrir);

bool parent_vivant(long pid);
void surveiller(long pid);

}  // namespace orvane
