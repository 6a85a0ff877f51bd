/*
 * Builds the /proc/self/fd path text given to a child, together with the descriptor it must
 * inherit.
 */
#include "orvane_media/engine/system/held_path.hpp"

namespace orvane {

HeldPath HeldPath::file(int fd)
{
    return HeldPath(fd, std::string(kHeldPrefix) + std::to_string(fd));
}

HeldPath HeldPath::in_folder(int folder, const std::string& name)
{
    // The folder's descriptor is the one inherited: folder 7 and "out.mp4" give
    // "/proc/self/fd/7/out.mp4".
    return HeldPath(folder, std::string(kHeldPrefix) + std::to_string(folder) + "/" + name);
}

}  // namespace orvane
