/*
 * Forces the MOV/MP4 demuxer and file-or-pipe protocols on every ffmpeg input.
 */
#include "orvane_media/engine/job/media_input.hpp"

namespace orvane {

void add_media_input(std::vector<std::string>& args, const std::string& input)
{
    args.insert(args.end(), {"-f", "mov", "-protocol_whitelist", "file,pipe", "-i", input});
}

}  // namespace orvane
