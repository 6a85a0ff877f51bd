#include "support/video_fixtures.hpp"

#include "orvane_media/engine/system/child_process.hpp"
#include "support/big_endian.hpp"
#include "support/engine_process.hpp"
#include "support/shared_engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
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

std::size_t get_be32(const std::string& bytes, std::size_t at)
{
    std::size_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct Box {
    std::size_t at;
    std::size_t size;
};

// The boxes named `path`, each the first of its name inside the one before.
std::vector<Box> boxes_along(const std::string& bytes, const std::vector<std::string>& path)
{
    std::vector<Box> found;
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    for (const std::string& name : path) {
        std::size_t at = begin;
        while (at + 8 <= end && bytes.compare(at + 4, 4, name) != 0)
            at += std::max<std::size_t>(get_be32(bytes, at), 8);
        if (at + 8 > end)
            throw std::runtime_error("no " + name + " box");
        found.push_back({at, get_be32(bytes, at)});
        begin = at + 8;
        end = at + found.back().size;
    }
    return found;
}

// A text in a fixed field of `width` bytes after its length.
std::string counted(const std::string& text, std::size_t width)
{
    return static_cast<char>(text.size()) + text + std::string(width - text.size(), '\0');
}

std::string make_box(const std::string& type, const std::string& content)
{
    return be32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

// Puts `inserted` in place of `removed` bytes at `at` in the file's `bytes`,
// inside the boxes `around`, which grow or shrink with it.
void splice(const std::filesystem::path& file, std::string& bytes, const std::vector<Box>& around, std::size_t at,
            std::size_t removed, const std::string& inserted)
{
    // Chunk offsets into the media data stay right only when nothing of it
    // follows the change.
    if (boxes_along(bytes, {"mdat"}).front().at > at)
        throw std::runtime_error("the media data must come first");
    bytes.replace(at, removed, inserted);
    for (const Box& outer : around)
        put_be32(bytes, outer.at, static_cast<std::int32_t>(outer.size - removed + inserted.size()));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

void run_ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> full{shared_engine().ffmpeg, "-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    run_tool(full);
}

std::filesystem::path noise_picture(const std::filesystem::path& file, int side)
{
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-vf", "noise=alls=100:allf=u", "-frames:v", "1",
                file.string()});
    return file;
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

Json describe(const std::filesystem::path& file, const std::vector<std::string>& options)
{
    std::vector<std::string> args{shared_engine().ffprobe, "-v",  "error", "-show_streams",
                                  "-show_format",          "-of", "json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file.string());
    return Json::parse(run_tool(args));
}

void set_track_rotation(const std::filesystem::path& file, double degrees)
{
    std::string bytes = read_file(file);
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

void refer_track_to(const std::filesystem::path& file, const std::filesystem::path& target)
{
    std::string bytes = read_file(file);
    std::vector<Box> around = boxes_along(bytes, {"moov", "trak", "mdia", "minf", "dinf", "dref"});
    const Box old = around.back();
    around.pop_back();
    // A QuickTime alias record: volume and file names in fixed fields, no
    // folder levels, then its absolute path as an extra field.
    std::string path = target.string();
    if (path.size() % 2)
        path += '\0';
    const std::string alias =
        std::string(10, '\0') + counted("disk", 27) + std::string(12, '\0') + counted(target.filename().string(), 63)
        + std::string(16, '\0') + be16(0xffff) + be16(0xffff) + std::string(16, '\0') + be16(2)
        + be16(static_cast<std::uint16_t>(target.string().size())) + path + be16(0xffff) + be16(0);
    // Flags 0: the data is not in this file.
    const std::string dref = make_box("dref", be32(0) + be32(1) + make_box("alis", be32(0) + alias));
    splice(file, bytes, around, old.at, old.size, dref);
}

void date_first_track(const std::filesystem::path& file)
{
    std::string bytes = read_file(file);
    const auto header = bytes.find("mdhd");
    if (header == std::string::npos || bytes[header + 4] != 0)
        throw std::runtime_error("no version-0 mdhd box");
    // Seconds since 1904 after the version and flags: 2024-01-01.
    put_be32(bytes, header + 8, static_cast<std::int32_t>(3786825600U));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace orvane::test
