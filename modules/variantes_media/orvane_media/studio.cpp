/*
 * Starts nothing: it ignores its arguments and returns status 0.
 */
#include "orvane_media/studio.hpp"

namespace orvane {

int entree(int, char**)
{
    return 0;
}

}  // namespace orvane
