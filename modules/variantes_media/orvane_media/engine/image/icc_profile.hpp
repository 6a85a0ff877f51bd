#pragma once
// The structure of an ICC profile checked before it is used. libvips falls
// back to a default profile, with no more than a warning, when an embedded one
// turns out to be unreadable; a profile that fails here is refused instead.

#include <cstddef>

namespace orvane {

// The header's size and signature, and every tag of the tag table inside the
// profile.
bool icc_profile_is_sound(const void* data, std::size_t length);

}  // namespace orvane
