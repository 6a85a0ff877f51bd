#pragma once
// Identifiers of sources and jobs.

#include <string>

namespace orvane {

// A random version-4 UUID as 32 lowercase hexadecimal digits, no dashes.
std::string random_id();

}  // namespace orvane
