// How long a job's inspection of a picture, where the picture is decoded,
// takes to end after the job's cancel, over the largest pictures that it
// accepts (40 Mpx): a baseline JPEG, a progressive one of libjpeg's ten scans
// and one of the hundred scans that inspection still allows, an interlaced
// PNG, a lossless and a lossy WebP. Each inspection first runs to its end
// uncancelled, the reference; then it runs again and is cancelled at several
// points of that time, and the waits between the cancel and its end are
// printed beside the reference.
// Every wait is printed, so that the step where each cancel landed shows: the
// wait is set by the longest step that no stop reaches (a block of the hash,
// a strip of 64 rows of a decode, a read of the file, a piece of a WebP file
// in libwebp's incremental decoder). For WebP, the one libwebp call in which libvips would decode the
// file, which no stop reaches, is timed alone beside it.
//
// Usage: cancel_bench [scratch-folder]   (default: a fresh folder in /tmp)

#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/prepared_source.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/work_stop.hpp"
#include "scratch_folder.hpp"

#include <vips/vips8>
#include <webp/decode.h>

// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using orvane::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 8000, kHeight = 5000;
constexpr double kCancelPoints[] = {0.02, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.97};
constexpr double kTarget = 2.0;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gradients and noise, so that the codecs do a photo's work.
vips::VImage textured()
{
    const vips::VImage xy = vips::VImage::xyz(kWidth, kHeight);
    auto noise = [](double sigma) {
        return vips::VImage::gaussnoise(kWidth, kHeight, vips::VImage::option()->set("sigma", sigma));
    };
    return vips::VImage::bandjoin({xy[0] * (255.0 / kWidth) + noise(12), xy[1] * (255.0 / kHeight) + noise(12),
                                   noise(30) + 128})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// The picture through libjpeg with one DC scan and each component's AC
// coefficients in 33 bands: 100 scans.
void save_hundred_scans(const vips::VImage& picture, const fs::path& path)
{
    std::vector<jpeg_scan_info> script(1);
    script[0].comps_in_scan = 3;
    for (int c = 0; c < 3; ++c)
        script[0].component_index[c] = c;
    for (int c = 0; c < 3; ++c)
        for (int band = 0; band < 33; ++band) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = c;
            scan.Ss = 1 + 63 * band / 33;
            scan.Se = 63 * (band + 1) / 33;
            script.push_back(scan);
        }
    std::size_t size = 0;
    const auto* pixels = static_cast<const JSAMPLE*>(picture.write_to_memory(&size));
    std::FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(pixels + static_cast<std::size_t>(info.next_scanline) * kWidth * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
    g_free(const_cast<JSAMPLE*>(pixels));
}

struct Case {
    const char* name;
    const char* file;
};

const Case kCases[] = {
    {"JPEG baseline", "baseline.jpg"},         {"JPEG progressive, 10 scans", "progressive-10.jpg"},
    {"JPEG progressive, 100 scans", "progressive-100.jpg"}, {"PNG interlaced", "interlaced.png"},
    {"WebP lossless", "lossless.webp"},        {"WebP lossy", "lossy.webp"},
};

void make_sources(const fs::path& folder)
{
    if (fs::exists(folder / "lossy.webp"))
        return;
    const vips::VImage picture = textured();
    picture.jpegsave((folder / "baseline.jpg").c_str(), vips::VImage::option()->set("Q", 90));
    picture.jpegsave((folder / "progressive-10.jpg").c_str(),
                     vips::VImage::option()->set("Q", 90)->set("interlace", true));
    save_hundred_scans(picture, folder / "progressive-100.jpg");
    picture.pngsave((folder / "interlaced.png").c_str(), vips::VImage::option()->set("interlace", true));
    picture.webpsave((folder / "lossless.webp").c_str(),
                     vips::VImage::option()->set("lossless", true)->set("effort", 0));
    picture.webpsave((folder / "lossy.webp").c_str());
}

// The inspection of `source` by a job of its own on a thread of its own, as
// the job's worker runs it, cancelled `after` seconds in (never when
// negative); the seconds from the cancel to its end, or its whole time
// without a cancel.
double run_inspection(const orvane::Engine& engine, const fs::path& source, const fs::path& destination,
                      double after)
{
    auto job = orvane::Batch::create(engine, {source}, destination, orvane::Settings());
    const auto start = Clock::now();
    std::thread worker([&] {
        const orvane::WorkStopScope image_work(&job->stop);
        orvane::PreparedSource prepared;
        try {
            orvane::inspect(engine, source, *job, prepared);
        } catch (const orvane::Cancelled&) {
        }
    });
    if (after < 0) {
        worker.join();
        return seconds_since(start);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const auto cancelled = Clock::now();
    job->cancel();
    worker.join();
    return seconds_since(cancelled);
}

// The one libwebp call in which libvips decodes the file.
double webp_decode_call(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = Clock::now();
    int width = 0, height = 0;
    std::uint8_t* pixels =
        WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height);
    const double took = seconds_since(start);
    WebPFree(pixels);
    return took;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const fs::path folder = orvane::bench::scratch_folder(argc, argv, "orvane-cancel-bench");
        orvane::ensure_vips();
        const orvane::Engine engine;
        std::printf("%d x %d pictures; cancels at", kWidth, kHeight);
        for (double point : kCancelPoints)
            std::printf(" %.2f", point);
        std::printf(" of the uncancelled inspection; scratch %s\n", folder.c_str());
        std::fflush(stdout);
        make_sources(folder);
        double worst_of_all = 0;
        for (const Case& c : kCases) {
            const fs::path source = folder / c.file;
            const double whole = run_inspection(engine, source, folder, -1);
            std::printf("%-28s %6.1f MB  inspection %6.2f s  cancel to end:", c.name,
                        static_cast<double>(fs::file_size(source)) / 1e6, whole);
            double worst = 0;
            for (double point : kCancelPoints) {
                const double wait = run_inspection(engine, source, folder, point * whole);
                worst = std::max(worst, wait);
                std::printf(" %.2f", wait);
                std::fflush(stdout);
            }
            worst_of_all = std::max(worst_of_all, worst);
            std::printf("  worst %.2f s, %.1f %% of the inspection", worst, 100 * worst / whole);
            if (std::string(c.file).ends_with(".webp"))
                std::printf("; libvips' one-call decode alone %.2f s", webp_decode_call(source));
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf("worst %.2f s, target <= %.1f s: %s\n", worst_of_all, kTarget,
                    worst_of_all <= kTarget ? "met" : "MISSED");
        if (argc == 1)
            fs::remove_all(folder);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "cancel_bench: " << error.what() << '\n';
        return 1;
    }
}
