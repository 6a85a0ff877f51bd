// What the checks around a video encode cost: the engine's whole render of
// one variant (encode, verification, hash, visual sample) beside ffmpeg run
// alone with the very argument list the engine builds, for a 10 s 1080p
// source with audio made here with ffmpeg. The two alternate, so that a
// change in the machine's load falls on both. The steps after the encode are
// then timed one by one.
//
// Usage: video_bench [scratch-folder]   (default: a fresh folder in /tmp)

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/job/render.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/job/verify.hpp"
#include "orvane_media/engine/job/video.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvane::Json;

namespace {

constexpr int rounds = 3;
constexpr double target = 1.5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Step>
double timed(Step step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

fs::path make_source(const orvane::Engine& engine, const fs::path& folder)
{
    const fs::path source = folder / "clip-1080p.mp4";
    // clang-format off
    orvane::bench::run_program({engine.ffmpeg, "-hide_banner", "-v", "error", "-nostdin",
                                "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
                                "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
                                "-c:a", "aac", "-b:a", "192k", source.string()});
    // clang-format on
    return source;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const fs::path folder = orvane::bench::scratch_folder(argc, argv, "orvane-video-bench");
        const orvane::Engine engine;
        const fs::path source = make_source(engine, folder);
        const orvane::Settings settings;
        auto job = orvane::Batch::create(engine, {source}, folder, settings);
        const Json info = orvane::inspect(engine, source, *job);
        const orvane::Recipe recipe = orvane::read_recipe(orvane::recipe(info, settings, 0));
        const fs::path output = folder / "variant.mp4";
        const auto args = orvane::encode_arguments(engine, source, info, output, recipe, false);

        std::printf("source: %dx%d, %.1f s, audio %s; variant %dx%d; %d rounds, alternating\n",
                    info["width"].get<int>(), info["height"].get<int>(), info["duration"].get<double>(),
                    info["audio"].get<bool>() ? "yes" : "no", recipe.dimensions.width, recipe.dimensions.height,
                    rounds);
        std::vector<double> bare, whole;
        for (int i = 0; i < rounds; ++i) {
            bare.push_back(timed([&] { orvane::bench::run_program(args); }));
            fs::remove(output);
            whole.push_back(timed([&] { orvane::render(engine, source, info, output, recipe, *job); }));
            fs::remove(output);
            std::printf("  round %d: ffmpeg alone %.3f s, render %.3f s\n", i + 1, bare.back(), whole.back());
            std::fflush(stdout);
        }
        const double ratio = median(whole) / median(bare);
        std::printf("median: ffmpeg alone %.3f s, render %.3f s, ratio %.2f x; target <= %.1f x  %s\n", median(bare),
                    median(whole), ratio, target, ratio <= target ? "met" : "MISSED");

        // Where the rest goes: the steps after the encode, once each.
        orvane::bench::run_program(args);
        const orvane::TreeFolder held = orvane::TreeFolder::open(folder);
        const orvane::SourceFile opened = orvane::open_source(source);
        const orvane::HeldPath input = orvane::HeldPath::file(opened.file.get());
        const orvane::HeldPath exported = orvane::HeldPath::in_folder(held.fd(), output.filename().string());
        const double verify = timed([&] { orvane::verify(engine, exported, info, recipe, *job, false); });
        const double hash = timed([&] { orvane::sha256(output, &job->stop); });
        const double sample = timed([&] { orvane::visual_sample(engine, input, exported, info, recipe, *job, false); });
        std::printf("after the encode: verify %.3f s, sha256 %.3f s, visual_sample %.3f s\n", verify, hash, sample);
        if (argc == 1)
            fs::remove_all(folder);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "video_bench: " << error.what() << '\n';
        return 1;
    }
}
