// Inspection checks the scan data of a single-scan JPEG on a thread of its
// own beside the decode: the thread's verdict refuses a picture whose data
// ends before its rows do, which libvips decodes with rows of grey, and a stop
// set during the inspection ends it with Cancelled.
#include "support/image_fixtures.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <gtest/gtest.h>

// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A detailed baseline JPEG, written by libjpeg on this thread alone: libvips'
// workers would meet the ThreadSanitizer run, which does not see glib's locks.
std::string baseline_jpeg(int width, int height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    JSAMPROW rows[] = {row.data()};
    while (info.next_scanline < info.image_height) {
        const auto y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[static_cast<std::size_t>(x) * 3] = static_cast<JSAMPLE>(x * 7);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<JSAMPLE>(y * 5);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(x ^ y);
        }
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

TEST(JpegDataCheck, ItsVerdictAndTheJobsStopReachTheInspection)
{
    orvane::test::ScratchFolder dir, out;
    const fs::path whole = dir / "whole.jpg", taller = dir / "taller.jpg";
    const std::string bytes = baseline_jpeg(4000, 3000);
    image_fixtures::write_bytes(whole, bytes);
    image_fixtures::write_bytes(taller, image_fixtures::claiming_size(bytes, 4000, 6000));
    const orvane::Engine& engine = orvane::test::shared_engine();
    const auto job = orvane::Batch::create(engine, {whole}, out.path(), orvane::Settings());

    EXPECT_EQ(orvane::inspect(engine, whole, *job)["width"], 4000);
    EXPECT_THROW(orvane::inspect(engine, taller, *job), orvane::MediaError);

    orvane::Event stop;
    const orvane::WorkStopScope scope(&stop);
    std::jthread canceller([&stop] {
        std::this_thread::sleep_for(20ms);
        stop.set();
    });
    EXPECT_THROW(orvane::inspect(engine, whole, *job), orvane::Cancelled);
}

}  // namespace
