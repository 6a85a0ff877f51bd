#include "support/video_fixtures.hpp"

#include "orvane_media/engine/child_process.hpp"
#include "support/shared_engine.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::test {

namespace {

// Runs a tool to its end; its error output goes to a temporary file that the
// exception carries.
std::string run_tool(std::vector<std::string> args)
{
    std::FILE* errors = std::tmpfile();
    std::string output;
    int status;
    {
        ChildProcess child(args, fileno(errors));
        char buffer[65536];
        for (ssize_t n; (n = read(child.stdout_fd(), buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        status = child.wait();
    }
    if (status != 0) {
        std::rewind(errors);
        std::string text;
        for (int c; (c = std::fgetc(errors)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(errors);
        throw std::runtime_error(args[0] + " failed: " + text);
    }
    std::fclose(errors);
    return output;
}

void put_be32(std::string& bytes, std::size_t at, std::int32_t value)
{
    auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

}  // namespace

void run_ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> full{shared_engine().ffmpeg, "-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    run_tool(full);
}

std::filesystem::path make_clip(const std::filesystem::path& file, const ClipOptions& options)
{
    const std::string seconds = std::to_string(options.seconds);
    std::vector<std::string> args{
        "-f", "lavfi", "-i",
        "testsrc=size=" + options.size + ":rate=" + std::to_string(options.rate) + ":duration=" + seconds};
    if (options.audio)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (options.audio)
        args.insert(args.end(), {"-c:a", "aac"});
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    args.push_back(file.string());
    run_ffmpeg(args);
    return file;
}

Json describe(const std::filesystem::path& file)
{
    return Json::parse(run_tool(
        {shared_engine().ffprobe, "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()}));
}

void set_track_rotation(const std::filesystem::path& file, double degrees)
{
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto box = bytes.find("tkhd");
    if (box == std::string::npos || bytes[box + 4] != 0)
        throw std::runtime_error("no version-0 tkhd box");
    // The matrix follows the version, flags, times, track id, duration,
    // layer, group and volume: 40 bytes after the box type. ffprobe reports
    // the counter-clockwise turn of the display, the reverse of the matrix's.
    const double turn = -degrees * M_PI / 180;
    auto fixed = [](double v) { return static_cast<std::int32_t>(std::lround(v * 65536)); };
    const std::size_t matrix = box + 4 + 40;
    put_be32(bytes, matrix + 0, fixed(std::cos(turn)));
    put_be32(bytes, matrix + 4, fixed(std::sin(turn)));
    put_be32(bytes, matrix + 12, fixed(-std::sin(turn)));
    put_be32(bytes, matrix + 16, fixed(std::cos(turn)));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace orvane::test
