// A job's stop reaches its image work: the decode, the engine's own pixel
// loops, libvips' computations and the walks through a file's markers end
// with Cancelled, and a cancel during the decode of a large picture, the
// walk through a JPEG's fill bytes or the check of its scan data ends the
// job at once.
#include "support/engine_with_jobs.hpp"
#include "support/image_fixtures.hpp"
#include "support/libjpeg_encoder.hpp"
#include "support/scratch_folder.hpp"
#include "support/video_fixtures.hpp"

#include "orvane_media/engine/image/blend.hpp"
#include "orvane_media/engine/image/decode.hpp"
#include "orvane_media/engine/image/dhash.hpp"
#include "orvane_media/engine/image/file_source.hpp"
#include "orvane_media/engine/image/grain.hpp"
#include "orvane_media/engine/image/image_writer.hpp"
#include "orvane_media/engine/image/jpeg_scans.hpp"
#include "orvane_media/engine/image/oriented_rgba.hpp"
#include "orvane_media/engine/image/png_frames.hpp"
#include "orvane_media/engine/image/resample.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::Json;

orvane::RgbaImage detailed(int width, int height)
{
    return image_fixtures::painted(width, height, [](int x, int y) {
        return image_fixtures::Pixel{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                     static_cast<std::uint8_t>(x ^ y), 255};
    });
}

TEST(ImageWorkStop, EveryKindOfImageWorkEndsOnceTheStopIsSet)
{
    image_fixtures::Scratch dir;
    const orvane::RgbaImage photo = detailed(1600, 1200);
    const orvane::RgbaImage small = detailed(16, 16);
    const fs::path stored = dir / "photo.png";
    image_fixtures::save(image_fixtures::to_vips(photo), stored);
    const vips::VImage profiled = image_fixtures::with_blob(image_fixtures::to_vips(photo, 3), VIPS_META_ICC_NAME,
                                                            image_fixtures::builtin_profile("p3"));
    const fs::path jpeg = dir / "photo.jpg";
    image_fixtures::save(image_fixtures::to_vips(photo, 3), jpeg);
    auto opened = [](const fs::path& path) {
        return orvane::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    };
    int written = 0;
    auto output = [&](const char* suffix) { return dir / ("out-" + std::to_string(++written) + suffix); };

    const struct {
        const char* what;
        std::function<void()> work;
    } cases[] = {
        {"decode", [&] { orvane::decode_pixels(orvane::open_image(stored)); }},
        {"resample",
         [&] {
             orvane::RgbaImage target(800, 600);
             orvane::resample_rgba(orvane::view_of(photo), {0, 0, 1600, 1200}, orvane::Filter::lanczos3, target, 0, 0,
                                   800, 600);
         }},
        {"blend",
         [&] {
             orvane::RgbaImage copy = orvane::RgbaImage(photo.width(), photo.height());
             orvane::blend_contrast(copy, 1.1);
         }},
        {"grain", [&] { orvane::grain_noise(7, 1600, 1200); }},
        {"dhash", [&] { orvane::dhash(photo); }},
        {"oriented_rgba with a profile", [&] { orvane::oriented_rgba(profiled); }},
        {"png encode", [&] { orvane::write_image(photo, output(".png")); }},
        {"jpeg encode", [&] { orvane::write_image(photo, output(".jpg")); }},
        {"webp encode", [&] { orvane::write_image(photo, output(".webp")); }},
        // libvips looks at the stop only between pieces of work: a picture of
        // one piece is done before it looks.
        {"png encode of one piece", [&] { orvane::write_image(small, output(".png")); }},
        {"jpeg encode of one piece", [&] { orvane::write_image(small, output(".jpg")); }},
        {"webp encode of one piece", [&] { orvane::write_image(small, output(".webp")); }},
        {"jpeg scan count", [&] { orvane::jpeg_scan_count(opened(jpeg).get()); }},
        {"png frame count", [&] { orvane::png_frame_count(opened(stored).get()); }},
    };
    for (const auto& c : cases) {
        orvane::Event stop;
        const orvane::WorkStopScope scope(&stop);
        EXPECT_NO_THROW(c.work()) << c.what;
        stop.set();
        EXPECT_THROW(c.work(), orvane::Cancelled) << c.what;
    }
    // An encode that was stopped leaves no file behind.
    for (int i = 2; i <= written; i += 2)
        for (const char* suffix : {".png", ".jpg", ".webp"})
            EXPECT_FALSE(fs::exists(dir / ("out-" + std::to_string(i) + suffix)));
}

TEST(ImageWorkStop, WithoutAJobNothingIsStopped)
{
    EXPECT_EQ(orvane::work_stop(), nullptr);
    EXPECT_NO_THROW(orvane::check_work_stop());
    orvane::Event stop;
    stop.set();
    {
        const orvane::WorkStopScope scope(&stop);
        EXPECT_THROW(orvane::check_work_stop(), orvane::Cancelled);
        const orvane::WorkStopScope none(nullptr);
        EXPECT_NO_THROW(orvane::dhash(detailed(300, 300)));
    }
    EXPECT_EQ(orvane::work_stop(), nullptr);
}

// A decoder that reads as it decodes (a progressive JPEG's scans, an
// interlaced PNG's passes, all inside the first strip) meets the stop at its
// next read.
TEST(FileSource, ReadsItsOwnCopyAndEndOnceTheStopIsSet)
{
    orvane::test::ScratchFolder dir;
    const fs::path path = dir.write("bytes", "0123456789");
    orvane::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
    orvane::Event stop;
    const orvane::WorkStopScope scope(&stop);
    vips::VSource source = orvane::file_source(fd.get());
    fd.reset();  // the source reads its own copy
    char bytes[4] = {};
    ASSERT_EQ(vips_source_read(source.get_source(), bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    EXPECT_EQ(vips_source_seek(source.get_source(), -2, SEEK_END), 8);
    ASSERT_EQ(vips_source_read(source.get_source(), bytes, 4), 2);
    EXPECT_EQ(std::string(bytes, 2), "89");
    ASSERT_EQ(vips_source_seek(source.get_source(), 0, SEEK_SET), 0);
    stop.set();
    EXPECT_EQ(vips_source_read(source.get_source(), bytes, 4), -1);
    vips_error_clear();
}

TEST(FileSource, TheCallersPositionStaysAsItIs)
{
    orvane::test::ScratchFolder dir;
    const fs::path path = dir / "photo.png";
    image_fixtures::save(image_fixtures::to_vips(detailed(40, 30)), path);
    orvane::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
    EXPECT_EQ(orvane::decode_pixels(orvane::open_image(fd.get())).width(), 40);
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 7);
}

// libvips decodes a WebP picture in one call of libwebp; the engine feeds
// libwebp a lossy one a piece of the file at a time and looks at the stop
// between pieces, for the same pixels, with and without alpha.
TEST(WebpPixels, TheSameAsLibvipsDecodesAndStoppedBetweenPieces)
{
    image_fixtures::Scratch dir;
    const orvane::RgbaImage photo = image_fixtures::painted(900, 700, [](int x, int y) {
        return image_fixtures::Pixel{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                     static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x + y)};
    });
    const fs::path lossless = dir / "lossless.webp", lossy = dir / "lossy.webp", lossy_alpha = dir / "alpha.webp";
    image_fixtures::save(image_fixtures::to_vips(photo), lossless, vips::VImage::option()->set("lossless", true));
    image_fixtures::save(image_fixtures::to_vips(photo, 3), lossy);
    image_fixtures::save(image_fixtures::to_vips(photo), lossy_alpha);
    for (const fs::path& path : {lossless, lossy, lossy_alpha}) {
        const vips::VImage theirs = vips::VImage::new_from_file(path.c_str());
        const vips::VImage ours = orvane::decode_pixels(orvane::open_image(path));
        ASSERT_EQ(ours.bands(), theirs.bands()) << path;
        std::size_t their_size = 0;
        void* their_pixels = theirs.write_to_memory(&their_size);
        const std::string expected(static_cast<const char*>(their_pixels), their_size);
        g_free(their_pixels);
        EXPECT_EQ(std::string(static_cast<const char*>(ours.data()), VIPS_IMAGE_SIZEOF_IMAGE(ours.get_image())),
                  expected)
            << path;

        orvane::Event stop;
        const orvane::WorkStopScope scope(&stop);
        const vips::VImage opened = orvane::open_image(path);
        stop.set();
        EXPECT_THROW(orvane::decode_pixels(opened), orvane::Cancelled) << path;
    }
}

// Jobs of one variant of one source, cancelled while the source is read.
class CancelledRead : public orvane::test::EngineWithJobs {
protected:
    struct End {
        Json snapshot;
        std::chrono::steady_clock::duration wait;  // from the cancel
    };

    // The id of a job of `source`, once `after` has passed since the job
    // began to read it.
    std::string reading(const fs::path& source, std::chrono::milliseconds after)
    {
        const auto ids = run_->register_paths({source});
        EXPECT_EQ(ids.size(), 1U);
        const std::string id = start_job(job_request(ids, Json{{"count", 1}}));
        const std::string name = source.filename().string();
        const Json read = run_->wait_for(
            id, [&](const Json& s) { return s.value("current", Json()) == name; }, 60s);
        EXPECT_EQ(read["current"], name) << read;
        std::this_thread::sleep_for(after);
        EXPECT_EQ(snapshot(id)["completed"], 0);
        return id;
    }

    End cancelled(const std::string& id)
    {
        const auto at = std::chrono::steady_clock::now();
        post_json("/api/jobs/" + id + "/cancel", Json::object());
        EXPECT_EQ(last_status(), 200);
        Json end = finished(id);
        return {std::move(end), std::chrono::steady_clock::now() - at};
    }
};

// A JPEG's header up to its first scan's data, then fill bytes, 0xff, to
// its end marker: inspection walks every one of them before any decode.
class FillBytesCancel : public CancelledRead {
protected:
    static constexpr std::size_t kFill = std::size_t{2} << 30;

    static void SetUpTestSuite()
    {
        folder_ = new orvane::test::ScratchFolder;
        const fs::path photo = folder_->path() / "photo.jpg";
        image_fixtures::save(image_fixtures::to_vips(detailed(640, 480), 3), photo);
        const std::string jpeg = image_fixtures::read_bytes(photo);
        const std::size_t sos = jpeg.find("\xff\xda");
        ASSERT_NE(sos, std::string::npos);
        const std::size_t data =
            sos + 2 + (static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]));
        std::ofstream out(folder_->path() / "fill.jpg", std::ios::binary);
        out << jpeg.substr(0, data);
        const std::string block(std::size_t{1} << 20, '\xff');
        for (std::size_t written = 0; written < kFill; written += block.size())
            out << block;
        out << "\xff\xd9";
        ASSERT_TRUE(out.flush());
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static inline orvane::test::ScratchFolder* folder_ = nullptr;
};

// Through 2 GiB of fill bytes, a walk that looks at no stop holds a cancel
// for seconds; one that does ends the job at once, or on a quick machine has
// walked them all and refused the file before the cancel comes.
TEST_F(FillBytesCancel, ACancelTwoSecondsInEndsTheJobWithinASecondAndAHalf)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string id = reading(folder_->path() / "fill.jpg", 0ms);
    std::this_thread::sleep_until(started + 2s);
    const auto [end, wait] = cancelled(id);
    EXPECT_EQ(end["completed"], 0) << end;
    EXPECT_TRUE(end["status"] == "cancelled" || end["errors"].size() == 1) << end;
    EXPECT_LT(wait, 1500ms) << std::chrono::duration<double>(wait).count() << " s";
}

class LargePictureCancel : public CancelledRead {
protected:
    // 40 Mpx that take about a second to decode: every row Paeth-filtered.
    static void SetUpTestSuite()
    {
        folder_ = new orvane::test::ScratchFolder;
        orvane::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=8000x5000", "-frames:v", "1", "-pix_fmt", "rgba",
                                  "-pred", "paeth", "-compression_level", "1",
                                  (folder_->path() / "large.png").string()});
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static inline orvane::test::ScratchFolder* folder_ = nullptr;
};

TEST_F(LargePictureCancel, ACancelDuringTheDecodeEndsTheJobWithinASecond)
{
    // The file's hash takes some milliseconds, its decode about a second.
    const auto [end, wait] = cancelled(reading(folder_->path() / "large.png", 300ms));
    EXPECT_EQ(end["status"], "cancelled") << end;
    EXPECT_EQ(end["completed"], 0) << end;
    EXPECT_LT(wait, 1s) << std::chrono::duration<double>(wait).count() << " s";
}

using ScanDataCancel = CancelledRead;

// 99 scans, as many as inspection takes, of an 8000 × 5000 picture in 84 KB:
// about a second of its check after the last read of the file.
TEST_F(ScanDataCancel, ACancelDuringTheCheckOfAJpegsScansEndsTheJobAtOnce)
{
    const fs::path path = files_ / "scans.jpg";
    image_fixtures::write_bytes(path, image_fixtures::repeated_band_jpeg(8000, 5000, 99));
    const auto [end, wait] = cancelled(reading(path, 100ms));
    EXPECT_EQ(end["status"], "cancelled") << end;
    EXPECT_EQ(end["completed"], 0) << end;
    EXPECT_LT(wait, 400ms) << std::chrono::duration<double>(wait).count() << " s";
}

}  // namespace
