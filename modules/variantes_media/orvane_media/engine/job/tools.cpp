/*
 * Finds the ffmpeg and ffprobe programs and builds the Engine's capabilities record from what they
 * report. Each tool comes from the constructor argument, an environment variable, the search path
 * or the package's .tools folder, in that order. Every probe is a child run to its end within ten
 * seconds. A failed start, a failed exit and a time-out all become the same tools-missing error.
 */
#include "orvane_media/engine/job/tools.hpp"

#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/system/child_run.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/stop_request.hpp"
#include "orvane_media/text/utf8.hpp"

#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace orvane {

namespace {

const char* const kToolsMissing = "FFmpeg et ffprobe natifs sont nécessaires. Voir modules/variantes_media/README.md.";
const char* const kEncodersMissing = "Ce FFmpeg doit inclure les encodeurs libx264 et AAC.";
constexpr auto kProbeTimeout = std::chrono::seconds(10);

std::string env_or_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string search_path(const std::string& name)
{
    // An unset PATH yields no folder at all, and an empty entry, as from a leading colon, means
    // the current folder.
    std::istringstream dirs(env_or_empty("PATH"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

std::string find_tool(const std::string& argument, const char* variable, const std::string& name)
{
    for (const auto& candidate : {argument, env_or_empty(variable), search_path(name)})
        if (!candidate.empty())
            return candidate;
    // The fallback is not checked here; a missing program is only found out by the probes that
    // follow.
    return (tools_folder() / name).string();
}

// Runs one probe child to its end and returns its standard output, or throws
// the tools-missing error for a failed run.
std::string probe_run(const std::vector<std::string>& args)
{
    ChildRun run;
    try {
        ChildProcess child(args);  // killed with its handle when left running
        run = run_to_end(child, {std::chrono::steady_clock::now() + kProbeTimeout, stop_requested});
    } catch (const OsError&) {
        throw MediaError(kToolsMissing);
    }
    // A stop request ends the probe with StopRequested, not with the tools-missing error.
    if (run.end == ChildRun::End::stopped)
        throw StopRequested();
    if (run.end == ChildRun::End::timed_out || run.status != 0)
        throw MediaError(kToolsMissing);
    if (!valid_utf8(run.output))
        throw std::invalid_argument("tool output is not UTF-8");
    return std::move(run.output);
}

std::string version_line(const std::string& program)
{
    std::string output = probe_run({program, "-version"});
    if (output.empty())
        throw MediaError(kToolsMissing);
    // When the output has no newline, the whole output is the version line.
    return output.substr(0, output.find('\n'));
}

bool supports_webp()
{
    try {
        ensure_vips();
    } catch (const std::runtime_error&) {
        return false;
    }
    // vips_type_find gives 0 for an unknown operation, so WebP needs both its loader and its
    // saver.
    return vips_type_find("VipsOperation", "webpload") != 0 && vips_type_find("VipsOperation", "webpsave") != 0;
}

}  // namespace

std::filesystem::path package_folder()
{
    // This works on Linux only: it takes the running executable's folder, with links followed, and
    // appends orvane_media.
    return std::filesystem::canonical("/proc/self/exe").parent_path() / "orvane_media";
}

std::filesystem::path tools_folder()
{
    // This is the .tools folder beside orvane_media, that is, in the executable's folder; the
    // folder need not exist.
    return std::filesystem::weakly_canonical(package_folder().parent_path() / ".tools");
}

bool has_word(std::string_view listing, std::string_view word)
{
    auto is_word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (auto at = listing.find(word); at != std::string_view::npos; at = listing.find(word, at + 1)) {
        // A match counts only with no letter, digit or underscore on either side: aac inside
        // libfdk_aac is refused because of the underscore, and libx264 inside libx264rgb because
        // of the r.
        bool before = at > 0 && is_word_char(listing[at - 1]);
        auto end = at + word.size();
        bool after = end < listing.size() && is_word_char(listing[end]);
        if (!before && !after)
            return true;
    }
    return false;
}

Engine::Engine(std::string ffmpeg_arg, std::string ffprobe_arg)
    : ffmpeg(find_tool(ffmpeg_arg, "ORVANE_FFMPEG", "ffmpeg")),
      ffprobe(find_tool(ffprobe_arg, "ORVANE_FFPROBE", "ffprobe"))
{
    // Both versions are read before the listings, so a missing ffprobe fails as tools missing
    // before the encoder check runs.
    std::string ffmpeg_version = version_line(ffmpeg);
    std::string ffprobe_version = version_line(ffprobe);
    std::string encoders = probe_run({ffmpeg, "-hide_banner", "-encoders"});
    std::string filters = probe_run({ffmpeg, "-hide_banner", "-filters"});
    if (!has_word(encoders, "libx264") || !has_word(encoders, "aac"))
        throw MediaError(kEncodersMissing);

    Json formats = Json::array({"JPG", "PNG"});
    if (supports_webp())
        formats.push_back("WEBP");
    formats.push_back("MP4");
    formats.push_back("MOV");

    capabilities = Json::object();
    capabilities["ffmpeg"] = ffmpeg_version;
    capabilities["ffprobe"] = ffprobe_version;
    capabilities["rubberband"] = has_word(filters, "rubberband");
    capabilities["formats"] = formats;
    // The remaining entries are fixed values reported here; max_video_edge is the same 1920 that
    // dimensions uses as a video's edge.
    capabilities["heic"] = false;
    capabilities["workers"] = 1;
    capabilities["ffmpeg_threads"] = 2;
    capabilities["max_tasks"] = MAX_TASKS;
    capabilities["max_image_pixels"] = MAX_PIXELS;
    capabilities["max_video_edge"] = 1920;
    capabilities["max_video_duration_seconds"] = 3600;
}

}  // namespace orvane
