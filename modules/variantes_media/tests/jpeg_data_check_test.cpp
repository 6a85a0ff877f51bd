// Inspection checks the scan data of a single-scan JPEG on a thread of its
// own beside the decode: the thread's verdict refuses a picture whose data
// ends early, and a stop set during the inspection ends it with Cancelled.
#include "support/image_fixtures.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(JpegDataCheck, ItsVerdictAndTheJobsStopReachTheInspection)
{
    orvane::test::ScratchFolder dir, out;
    const orvane::RgbaImage picture = image_fixtures::painted(3000, 2000, [](int x, int y) {
        return image_fixtures::Pixel{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                     static_cast<std::uint8_t>(x ^ y), 255};
    });
    const fs::path whole = dir / "whole.jpg", cut = dir / "cut.jpg";
    image_fixtures::save(image_fixtures::to_vips(picture, 3), whole);
    const std::string bytes = image_fixtures::read_bytes(whole);
    image_fixtures::write_bytes(cut, bytes.substr(0, bytes.size() / 2));
    const orvane::Engine& engine = orvane::test::shared_engine();
    const auto job = orvane::Batch::create(engine, {whole}, out.path(), orvane::Settings());

    EXPECT_EQ(orvane::inspect(engine, whole, *job)["width"], 3000);
    EXPECT_THROW(orvane::inspect(engine, cut, *job), orvane::MediaError);

    orvane::Event stop;
    const orvane::WorkStopScope scope(&stop);
    std::jthread canceller([&stop] {
        std::this_thread::sleep_for(20ms);
        stop.set();
    });
    EXPECT_THROW(orvane::inspect(engine, whole, *job), orvane::Cancelled);
}

}  // namespace
