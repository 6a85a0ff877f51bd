#pragma once
// How ffprobe and ffmpeg read a source or an export.

#include <string>
#include <vector>

namespace orvane {

// Appends to `args` the input options and "-i" `input` of every run on a
// source or an export. Left to themselves the programs pick a demuxer by
// content: a playlist or a concat script under a video's name would have them
// read the files it names, and any other container would pass for a video.
// Only the MP4/MOV family's demuxer reads the input (its external data
// references stay off, as by default), and only local files and pipes open.
void add_media_input(std::vector<std::string>& args, const std::string& input);

}  // namespace orvane
