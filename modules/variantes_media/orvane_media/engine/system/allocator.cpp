/*
 * Caps glibc's malloc arenas at two for the whole process.
 */
#include "orvane_media/engine/system/allocator.hpp"

#include <malloc.h>

namespace orvane {

void tune_allocator()
{
    mallopt(M_ARENA_MAX, 2);
}

}  // namespace orvane
