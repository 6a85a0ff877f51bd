// Inspection checks the scan data of a single-scan JPEG on a thread of its
// own beside the decode: the thread's verdict refuses a picture whose data
// ends before its rows do, which libvips decodes with rows of grey, and a stop
// set during the inspection ends it with Cancelled.
#include "support/image_fixtures.hpp"
#include "support/libjpeg_encoder.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include "orvane_media/engine/image/jpeg_scan_data.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <future>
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
    return image_fixtures::libjpeg_encoded(width, height, 3, [&](int y, JSAMPLE* row) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<JSAMPLE>(x * 7);
            row[x * 3 + 1] = static_cast<JSAMPLE>(y * 5);
            row[x * 3 + 2] = static_cast<JSAMPLE>(x ^ y);
        }
    });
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

// The file's data, read whole at the first read, scans for about half a
// second: the stop reaches the check while it decodes, where no read comes.
TEST(JpegDataCheck, AStopSetOnceTheFileIsReadEndsTheCheck)
{
    orvane::test::ScratchFolder dir;
    const std::string bytes = image_fixtures::repeated_band_jpeg(4000, 5000, 99);
    ASSERT_LT(bytes.size(), std::size_t{64} << 10);
    image_fixtures::write_bytes(dir / "scans.jpg", bytes);
    const orvane::FileDescriptor file(::open((dir / "scans.jpg").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);

    orvane::Event stop;
    auto check = std::async(std::launch::async, [&] {
        const orvane::WorkStopScope scope(&stop);
        return orvane::jpeg_data_complete(file.get());
    });
    std::this_thread::sleep_for(20ms);
    stop.set();
    EXPECT_THROW(check.get(), orvane::Cancelled);
}

}  // namespace
