// What one verified image variant costs beside the codec work it cannot
// avoid: one libvips decode of the source, one encode of the output at the
// engine's settings and one decode of the export, each measured here side by
// side with whole jobs of one and of ten variants run through the engine's
// job API (inspection included), and the peak memory of the one-variant job.
// Sources are large photos made here with libvips. The bench runs on every
// core the machine gives it, unpinned; each measurement runs in a fresh child
// process and takes the median of a few rounds.
//
// Usage: image_bench [scratch-folder]   (default: a fresh folder in /tmp)

#include "orvane_media/engine/image/image_writer.hpp"
#include "orvane_media/engine/image/oriented_rgba.hpp"
#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/image_check.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/allocator.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvane::Json;

namespace {

constexpr int rounds = 3;
constexpr int many = 10;

struct Case {
    std::string name;
    std::string file;
    std::string layout;
    std::string fit;
    // The ratio of a whole one-variant job to its codec work, or 0 where the
    // target is set against one decode instead.
    double codec_target;
};

const std::vector<Case> cases{
    {"JPEG 24 MP, orientation 6, original (4096 edge)", "photo-24mp.jpg", "original", "pad", 0},
    {"JPEG 24 MP, orientation 6, square pad", "photo-24mp.jpg", "square", "pad", 0},
    {"PNG 12 MP with alpha, vertical crop", "picture-12mp.png", "vertical", "crop", 1.25},
    {"WebP 4 MP, original", "picture-4mp.webp", "original", "pad", 1.25},
};

constexpr double jpeg_job_target = 2.5;
constexpr double jpeg_further_target = 1.6;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Peak resident memory of this process since the last reset_peak, in MiB.
double peak_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Starts a new peak from the memory in use now.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A picture with gradients and noise, so that encoders and decoders do
// real work.
vips::VImage textured(int width, int height, int bands)
{
    const vips::VImage xy = vips::VImage::xyz(width, height);
    auto noise = [&](double sigma) {
        return vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", sigma)->set("mean", 0.0));
    };
    std::vector<vips::VImage> channels{xy[0] * (255.0 / width) + noise(12), xy[1] * (255.0 / height) + noise(12),
                                       noise(40) + 128};
    if (bands == 4)
        channels.push_back(xy[0] * (255.0 / width) * 0.5 + xy[1] * (255.0 / height) * 0.5);
    return vips::VImage::bandjoin(channels)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void make_sources(const fs::path& folder)
{
    vips::VImage jpeg = textured(6000, 4000, 3).copy();
    jpeg.set(VIPS_META_ORIENTATION, 6);
    jpeg.jpegsave((folder / "photo-24mp.jpg").c_str(), vips::VImage::option()->set("Q", 90));
    textured(4000, 3000, 4).pngsave((folder / "picture-12mp.png").c_str());
    textured(2448, 1632, 3).webpsave((folder / "picture-4mp.webp").c_str(), vips::VImage::option()->set("Q", 80));

    const vips::VImage check = vips::VImage::new_from_file((folder / "photo-24mp.jpg").c_str());
    if (check.get_typeof(VIPS_META_ORIENTATION) == 0 || check.get_int(VIPS_META_ORIENTATION) != 6)
        throw std::runtime_error("the JPEG came out without orientation 6");
}

// Child: the median of a few plain decodes of `source` to memory.
Json measure_decode(const fs::path& source)
{
    orvane::ensure_vips();
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const vips::VImage image =
            vips::VImage::new_from_file(source.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        void* pixels = image.write_to_memory(&bytes);
        times.push_back(seconds_since(start));
        g_free(pixels);
    }
    return Json{{"decode", median(times)}, {"threads", vips_concurrency_get()}};
}

Json settings_fields(const std::string& layout, const std::string& fit, int count)
{
    return Json{{"layout", layout}, {"fit", fit}, {"count", count}};
}

orvane::Settings settings_of(const Json& fields)
{
    orvane::Settings::Fields chosen;
    chosen.layout = fields["layout"];
    chosen.fit = fields["fit"];
    chosen.count = fields["count"];
    return orvane::Settings(chosen);
}

// One whole job on the calling thread, as its worker runs it.
Json run_job(const orvane::Engine& engine, const fs::path& source, const orvane::Settings& settings,
             const fs::path& destination)
{
    auto job = orvane::Batch::create(engine, {source}, destination, settings);
    Json end = orvane::execute(*job);
    if (end["status"] != "completed")
        throw std::runtime_error("the job ended " + end["status"].get<std::string>() + ": " + end["errors"].dump());
    return end;
}

// Child: jobs of `count` variants of `source`; their median time, the median
// time of their renders, the highest peak memory of one job, the source's
// display size as inspected, and where the first result was copied.
Json measure_job(const fs::path& source, const Json& fields, const fs::path& folder)
{
    orvane::ensure_vips();
    const orvane::Engine engine;
    const orvane::Settings settings = settings_of(fields);
    std::vector<double> times, renders;
    double peak = 0;
    Json dimensions, display;
    fs::path export_path;
    for (int i = 0; i < rounds; ++i) {
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        const Json end = run_job(engine, source, settings, folder);
        times.push_back(seconds_since(start));
        peak = std::max(peak, peak_mib());
        double rendering = 0;
        for (const Json& result : end["results"])
            rendering += result["elapsed_seconds"].get<double>();
        renders.push_back(rendering);
        const Json& result = end["results"][0];
        dimensions = result["recipe"]["dimensions"];
        display = Json::array({result["source"]["width"], result["source"]["height"]});
        const fs::path output = end["output_directory"].get<std::string>();
        const fs::path first = output / result["file"].get<std::string>();
        export_path = folder / ("export" + first.extension().string());
        fs::copy_file(first, export_path, fs::copy_options::overwrite_existing);
        fs::remove_all(output);
    }
    return Json{{"job", median(times)},     {"renders", median(renders)}, {"peak_mib", peak},
                {"dimensions", dimensions}, {"display", display},         {"export", export_path.string()}};
}

// Child: the codec work of one export: writing its pixels at the engine's
// settings, and decoding it again as the engine's checks do.
Json measure_codec(const fs::path& export_path, const fs::path& folder)
{
    orvane::ensure_vips();
    const orvane::RgbaImage pixels = orvane::stored_rgba(orvane::decode_export(export_path));
    std::vector<double> encodes, decodes;
    for (int i = 0; i < rounds; ++i) {
        const fs::path copy = folder / ("encoded-" + std::to_string(i) + export_path.extension().string());
        fs::remove(copy);
        auto start = std::chrono::steady_clock::now();
        orvane::write_image(pixels, copy);
        encodes.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        orvane::decode_export(copy);
        decodes.push_back(seconds_since(start));
        fs::remove(copy);
    }
    return Json{{"encode", median(encodes)}, {"export_decode", median(decodes)}, {"bytes", fs::file_size(export_path)}};
}

// Runs this program again as a child with `args` and reads back its figures.
Json in_child(const fs::path& folder, std::vector<std::string> args)
{
    const fs::path answer = folder / "answer.json";
    fs::remove(answer);
    args.insert(args.begin(), {fs::read_symlink("/proc/self/exe").string(), "--child", answer.string()});
    orvane::bench::run_program(args);
    std::ifstream in(answer);
    std::stringstream text;
    text << in.rdbuf();
    return orvane::parse_json(text.str());
}

int child_main(int argc, char** argv)
{
    const fs::path answer = argv[2];
    const std::string what = argv[3];
    Json figures;
    if (what == "decode" && argc == 5)
        figures = measure_decode(argv[4]);
    else if (what == "job" && argc == 7)
        figures = measure_job(argv[4], orvane::parse_json(argv[5]), argv[6]);
    else if (what == "codec" && argc == 6)
        figures = measure_codec(argv[4], argv[5]);
    else
        return 2;
    std::ofstream(answer) << figures.dump();
    return 0;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// One case: the figures, then the ratios against the case's targets.
void report(const Case& c, const fs::path& folder, const fs::path& source)
{
    const Json decode = in_child(folder, {"decode", source.string()});
    const Json one =
        in_child(folder, {"job", source.string(), settings_fields(c.layout, c.fit, 1).dump(), folder.string()});
    const Json ten =
        in_child(folder, {"job", source.string(), settings_fields(c.layout, c.fit, many).dump(), folder.string()});
    // The last job run left its first result at this path.
    const Json codec = in_child(folder, {"codec", ten["export"].get<std::string>(), folder.string()});

    const int width = one["display"][0].get<int>();
    const int height = one["display"][1].get<int>();
    const double rgba_mib = static_cast<double>(width) * height * 4 / (1024.0 * 1024.0);
    const double d = decode["decode"].get<double>();
    const double encode = codec["encode"].get<double>();
    const double export_decode = codec["export_decode"].get<double>();
    const double codec_work = d + encode + export_decode;
    const double job = one["job"].get<double>();
    const double further = (ten["job"].get<double>() - job) / (many - 1);
    const double peak = one["peak_mib"].get<double>();
    const double memory_target = 2.5 * rgba_mib + 64;

    std::printf("%s: %dx%d (display) to %dx%d, export %.1f MB\n", c.name.c_str(), width, height,
                one["dimensions"][0].get<int>(), one["dimensions"][1].get<int>(), codec["bytes"].get<double>() / 1e6);
    std::printf("  %-34s %8.3f s   (libvips, %d threads)\n", "decode of the source", d, decode["threads"].get<int>());
    std::printf("  %-34s %8.3f s\n", "encode of the output", encode);
    std::printf("  %-34s %8.3f s\n", "decode of the export", export_decode);
    std::printf("  %-34s %8.3f s\n", "codec work (the three above)", codec_work);
    std::printf("  %-34s %8.3f s   (renders %.3f s, the rest inspection and files)\n", "one-variant job", job,
                one["renders"].get<double>());
    std::printf("  %-34s %8.3f s   (%.3f s per variant on average)\n", "each further variant of 10", further,
                ten["job"].get<double>() / many);
    std::printf("  %-34s %8.0f MiB (target 2.5 x %.0f MiB RGBA + 64 = %.0f MiB)\n", "peak memory, one-variant job",
                peak, rgba_mib, memory_target);
    std::printf(
        "  ratios: job / decode %.2f, further variant / decode %.2f, job / codec work %.2f, "
        "peak / target %.2f\n",
        job / d, further / d, job / codec_work, peak / memory_target);
    if (c.codec_target == 0) {
        std::printf("  targets: job <= %.2f x decode %s; further variant <= %.2f x decode %s\n", jpeg_job_target,
                    verdict(job / d <= jpeg_job_target), jpeg_further_target,
                    verdict(further / d <= jpeg_further_target));
    } else {
        std::printf("  targets: job <= %.2f x codec work %s\n", c.codec_target,
                    verdict(job / codec_work <= c.codec_target));
    }
    std::printf("  memory target %s\n", verdict(peak <= memory_target));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc > 3 && std::string(argv[1]) == "--child") {
            // The allocator as the engine sets it at start-up.
            orvane::tune_allocator();
            return child_main(argc, argv);
        }

        const fs::path folder = orvane::bench::scratch_folder(argc, argv, "orvane-image-bench");
        orvane::ensure_vips();
        std::printf("%d hardware threads, unpinned; %d rounds, medians; a fresh process per measurement; scratch %s\n",
                    vips_concurrency_get(), rounds, folder.c_str());
        std::fflush(stdout);
        make_sources(folder);
        for (const Case& c : cases) {
            report(c, folder, folder / c.file);
            std::fflush(stdout);
        }
        if (argc == 1)
            fs::remove_all(folder);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "image_bench: " << error.what() << '\n';
        return 1;
    }
}
