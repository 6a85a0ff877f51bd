// What one verified image variant costs: the time of each step of a render
// (pipeline, verification, hash, visual sample) and the process's peak
// memory, for large photos made here with libvips, each set beside one plain
// libvips decode of the same file. The whole bench runs on two cores, the
// machine the targets are set for. Each measurement runs in a fresh child
// process, and each step starts a new peak, so that every peak is its own.
//
// Usage: image_bench [scratch-folder]   (default: a fresh folder in /tmp)

#include "orvane_media/engine/batch.hpp"
#include "orvane_media/engine/image.hpp"
#include "orvane_media/engine/inspect.hpp"
#include "orvane_media/engine/recipe.hpp"
#include "orvane_media/engine/render.hpp"
#include "orvane_media/engine/tools.hpp"
#include "orvane_media/engine/verify.hpp"
#include "orvane_media/engine/vips_library.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"

#include <vips/vips8>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvane::Json;

namespace {

constexpr int rounds = 3;
constexpr int cores = 2;

struct Case {
    std::string name;
    std::string file;
    std::string layout;
    std::string fit;
};

const std::vector<Case> cases{
    {"JPEG 24 MP, orientation 6, original (4096 edge)", "photo-24mp.jpg", "original", "pad"},
    {"JPEG 24 MP, orientation 6, square pad", "photo-24mp.jpg", "square", "pad"},
    {"PNG 12 MP with alpha, vertical crop", "picture-12mp.png", "vertical", "crop"},
    {"WebP 4 MP, original", "picture-4mp.webp", "original", "pad"},
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Peak resident memory of this process so far, in MiB.
double peak_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Keeps the first two cores this process may use; children inherit them.
std::string pin_to_two_cores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    std::string list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            list += (taken++ ? "," : "") + std::to_string(cpu);
        }
    }
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0)
        throw std::runtime_error("sched_setaffinity failed");
    return list;
}

// A picture with gradients and noise, so that encoders and decoders do
// real work.
vips::VImage textured(int width, int height, int bands)
{
    const vips::VImage xy = vips::VImage::xyz(width, height);
    auto noise = [&](double sigma) {
        return vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", sigma)->set("mean", 0.0));
    };
    std::vector<vips::VImage> channels{xy[0] * (255.0 / width) + noise(12),
                                       xy[1] * (255.0 / height) + noise(12),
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
        const vips::VImage image = vips::VImage::new_from_file(
            source.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        void* pixels = image.write_to_memory(&bytes);
        times.push_back(seconds_since(start));
        g_free(pixels);
    }
    return Json{{"decode", median(times)}, {"decoded_bytes", bytes}, {"threads", vips_concurrency_get()},
                {"peak_mib", peak_mib()}};
}

// Starts a new peak from the memory in use now.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Child: each step of a render of one variant, then the whole render: the
// median time over a few rounds and the highest peak memory of each.
Json measure_variant(const fs::path& source, const std::string& layout, const std::string& fit,
                     const fs::path& folder)
{
    orvane::ensure_vips();
    const orvane::Engine engine;
    orvane::Settings::Fields fields;
    fields.layout = layout;
    fields.fit = fit;
    const orvane::Settings settings(fields);
    auto job = orvane::Batch::create(engine, {source}, folder, settings);
    const Json info = orvane::inspect(engine, source, *job);
    const Json recipe = orvane::recipe(info, settings, 0);
    const std::string extension = orvane::variant_extension(source, info);
    reset_peak();
    const double baseline = peak_mib();

    Json figures = Json::object();
    std::map<std::string, std::vector<double>> times;
    double process_peak = baseline;
    auto step = [&](const std::string& name, const auto& work) {
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        work();
        times[name].push_back(seconds_since(start));
        const double peak = peak_mib();
        process_peak = std::max(process_peak, peak);
        figures[name + "_peak_mib"] = std::max(figures.value(name + "_peak_mib", 0.0), peak);
    };
    for (int i = 0; i < rounds; ++i) {
        const fs::path output = folder / ("variant-" + std::to_string(i) + extension);
        step("image_variant", [&] { orvane::image_variant(source, output, recipe); });
        step("verify", [&] { orvane::verify(engine, output, info, recipe, *job, false); });
        step("sha256", [&] { orvane::sha256(output, &job->stop); });
        step("visual_sample", [&] { orvane::visual_sample(engine, source, output, info, recipe, *job, false); });
        fs::remove(output);
        step("render", [&] { orvane::render(engine, source, info, output, recipe, *job); });
        fs::remove(output);
    }
    for (const auto& [name, values] : times)
        figures[name] = median(values);
    figures["dimensions"] = recipe["dimensions"];
    figures["source_size"] = Json::array({info["width"], info["height"]});
    figures["baseline_mib"] = baseline;
    figures["peak_mib"] = process_peak;
    return figures;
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
    else if (what == "variant" && argc == 8)
        figures = measure_variant(argv[4], argv[5], argv[6], argv[7]);
    else
        return 2;
    std::ofstream(answer) << figures.dump();
    return 0;
}

void print_row(const char* step, const Json& variant, double floor)
{
    const double seconds = variant[step].get<double>();
    std::printf("  %-15s %8.3f s  %6.2f x decode   peak %4.0f MiB\n", step, seconds, seconds / floor,
                variant[std::string(step) + "_peak_mib"].get<double>());
}

void report(const Case& c, const Json& decode, const Json& variant)
{
    const double floor = decode["decode"].get<double>();
    const double steps = variant["image_variant"].get<double>() + variant["verify"].get<double>() +
                         variant["sha256"].get<double>() + variant["visual_sample"].get<double>();
    const auto& source = variant["source_size"];
    const double rgba_mib = source[0].get<double>() * source[1].get<double>() * 4 / (1024.0 * 1024.0);
    const double memory_target = 2.5 * rgba_mib + 64;
    const double peak = variant["peak_mib"].get<double>();

    std::printf("%s: %dx%d (display) to %dx%d\n", c.name.c_str(), source[0].get<int>(), source[1].get<int>(),
                variant["dimensions"][0].get<int>(), variant["dimensions"][1].get<int>());
    std::printf("  %-15s %8.3f s  (libvips, %d threads; its peak %.0f MiB)\n", "decode (floor)", floor,
                decode["threads"].get<int>(), decode["peak_mib"].get<double>());
    for (const char* step : {"image_variant", "verify", "sha256", "visual_sample"})
        print_row(step, variant, floor);
    std::printf("  %-15s %8.3f s  %6.2f x decode\n", "four steps", steps, steps / floor);
    const double whole = variant["render"].get<double>();
    std::printf("  %-15s %8.3f s  %6.2f x decode   peak %4.0f MiB   target <= 4.00 x  %s\n", "render (whole)", whole,
                whole / floor, variant["render_peak_mib"].get<double>(), whole / floor <= 4.0 ? "met" : "MISSED");
    std::printf("  %-15s %8.0f MiB (%.0f MiB before the first step); target <= 2.5 x %.0f MiB RGBA + 64 = %.0f MiB"
                "  %.2f x  %s\n",
                "peak memory", peak, variant["baseline_mib"].get<double>(), rgba_mib, memory_target,
                peak / memory_target, peak <= memory_target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc > 3 && std::string(argv[1]) == "--child")
            return child_main(argc, argv);

        const std::string pinned = pin_to_two_cores();
        const fs::path folder = orvane::bench::scratch_folder(argc, argv, "orvane-image-bench");
        orvane::ensure_vips();
        std::printf("cores %s; %d rounds, medians; scratch %s\n", pinned.c_str(), rounds, folder.c_str());
        std::fflush(stdout);
        make_sources(folder);
        for (const Case& c : cases) {
            const fs::path source = folder / c.file;
            const Json decode = in_child(folder, {"decode", source.string()});
            const Json variant = in_child(folder, {"variant", source.string(), c.layout, c.fit, folder.string()});
            report(c, decode, variant);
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
