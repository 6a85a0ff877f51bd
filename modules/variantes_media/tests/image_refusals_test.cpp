// What inspection refuses among pictures, the same way every time: animated
// PNGs, files cut short, contents of other formats under the image suffixes;
// and what it accepts whatever the suffix says.
#include "support/big_endian.hpp"
#include "support/engine_with_jobs.hpp"
#include "support/image_fixtures.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"

#include "orvane_media/engine/image/png_frames.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::Json;
using image_fixtures::before_image_data;
using image_fixtures::claiming_size;
using image_fixtures::write_bytes;
using orvane::test::be16;
using orvane::test::be32;
using orvane::test::run_ffmpeg;

// Text for undecodable, cut-short, foreign or falsely sized pictures.
const std::string kBadImage = "Image invalide ou trop grande.";
// Text for animated pictures; the animation tests expect it even for 64 × 48 frames.
const std::string kLargeImage = "Image trop grande (> 40 Mpx) ou animée ; utiliser une image fixe plus petite.";
// Each cut picture is inspected this many times, since identical bytes must give an identical
// refusal.
constexpr int kRepeats = 20;

// Low byte first, matching the "II" byte order the MPF index below declares.
std::string le16(unsigned v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

std::string le32(std::uint32_t v)
{
    // Two little-endian halves, low half first: 0x00010002 gives 02 00 01 00.
    return le16(v & 0xffff) + le16(v >> 16);
}

// A 64 × 48 test picture made by ffmpeg, in the format of `path`'s suffix.
fs::path picture(const fs::path& path, const std::vector<std::string>& extra = {}, const std::string& size = "64x48")
{
    // Always a single frame of the lavfi test source; extra options go before the output path so
    // they apply to it.
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path.string());
    run_ffmpeg(args);
    return path;
}

// A still PNG whose animation control names one frame: the picture itself.
std::string one_frame_animation(const std::string& png)
{
    // acTL: one frame, zero plays.
    const std::string control = be32(1) + be32(0);
    // fcTL for sequence number 0, covering the whole 64 × 48 picture at offset 0, 0, with a delay
    // of 1/10 and zero dispose and blend bytes.
    const std::string frame =
        be32(0) + be32(64) + be32(48) + be32(0) + be32(0) + be16(1) + be16(10) + std::string(2, '\0');
    return before_image_data(png,
                             image_fixtures::png_chunk("acTL", control) + image_fixtures::png_chunk("fcTL", frame));
}

// A JPEG that carries a second picture as phones write them: an MPF segment
// that indexes both, the second appended after the first.
std::string with_second_picture(const std::string& first, const std::string& second)
{
    // Where the MP entry data starts inside the index: 8-byte header, 2-byte tag count, three
    // 12-byte tags and a 4-byte next-IFD offset, 50 bytes in all.
    constexpr std::uint32_t kEntries = 8 + 2 + 3 * 12 + 4;
    // Builds the index: MPF version, an image count of 2, and two 16-byte MP entries, the first
    // for the primary picture at offset 0 with its whole size, the second for the appended one.
    // segment_size changes only values, never the length.
    auto index = [&](std::uint32_t segment_size) {
        const std::uint32_t whole_first = static_cast<std::uint32_t>(first.size()) + segment_size;
        // Offsets count from the index's own header, 8 bytes into the segment.
        const std::uint32_t second_offset = whole_first - 8;
        return std::string("II*\0", 4) + le32(8) + le16(3) + le16(0xb000) + le16(7) + le32(4) + "0100" + le16(0xb001)
               + le16(4) + le32(1) + le32(2) + le16(0xb002) + le16(7) + le32(32) + le32(kEntries) + le32(0)
               + le32(0x030000) + le32(whole_first) + le32(0) + le32(0) + le32(0)
               + le32(static_cast<std::uint32_t>(second.size())) + le32(second_offset) + le32(0);
    };
    // The index is built once with size 0 just to learn its length; marker plus length field take
    // 4 bytes, "MPF\0" another 4.
    const std::size_t size = 4 + 4 + index(0).size();
    // The JPEG length field counts itself but not the two marker bytes, hence size - 2.
    const std::string segment = "\xff\xe2" + be16(static_cast<unsigned>(size - 2)) + std::string("MPF\0", 4)
                                + index(static_cast<std::uint32_t>(size));
    // The segment goes right after the first picture's two-byte start-of-image marker, and the
    // second picture follows the end of the first.
    return first.substr(0, 2) + segment + first.substr(2) + second;
}

class ImageRefusals : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created once for the whole suite and freed in TearDownTestSuite; every file below exists
        // before any test runs.
        files_ = new orvane::test::ScratchFolder;
        const fs::path& dir = files_->path();
        picture(dir / "still.png");
        picture(dir / "still.jpg");
        picture(dir / "still.webp", {"-lossless", "1"});
        // Animated PNGs of two and three frames that loop forever.
        for (int frames : {2, 3})
            run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", std::to_string(frames), "-f",
                        "apng", "-plays", "0", (dir / ("animation-" + std::to_string(frames) + ".png")).string()});
        write_bytes(dir / "animation-1.png", one_frame_animation(image_fixtures::read_bytes(dir / "still.png")));
        for (const char* format : {"png", "jpg", "webp"}) {
            const std::string whole = image_fixtures::read_bytes(dir / (std::string("still.") + format));
            // Each still format is cut to 30 %, 45 %, 60 %, 75 % and 90 % of its bytes; at 30 % of
            // a 1000-byte file, 300 bytes remain.
            for (int percent : kCuts)
                write_bytes(cut_path(format, percent), whole.substr(0, whole.size() * percent / 100));
        }
        const fs::path large = picture(dir / "vga.jpg", {}, "640x480");
        // The header claims 7000 × 5000 while the data holds 640 × 480; inspection must refuse it
        // as a bad image.
        write_bytes(dir / "claims-7000x5000.jpg", claiming_size(image_fixtures::read_bytes(large), 7000, 5000));
        const fs::path small = picture(dir / "depth.jpg", {}, "32x24");
        // phone.jpg is the 64 × 48 still JPEG carrying a 32 × 24 second picture behind it.
        write_bytes(dir / "phone.jpg", with_second_picture(image_fixtures::read_bytes(dir / "still.jpg"),
                                                           image_fixtures::read_bytes(small)));
        // Formats other than PNG, JPEG and WebP, later copied under those suffixes.
        for (const char* format : {"tif", "ppm", "gif", "bmp"})
            picture(dir / (std::string("foreign.") + format));
        picture(dir / "foreign.avif", {"-c:v", "libaom-av1", "-still-picture", "1"});
        write_bytes(dir / "foreign.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48">)"
                                         R"(<rect width="64" height="48" fill="red"/></svg>)");
        // A minimal one-page PDF with a 64 × 48 media box.
        write_bytes(dir / "foreign.pdf",
                    "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 64 48]>>endobj\n"
                    "trailer<</Root 1 0 R>>\n%%EOF\n");
    }
    static void TearDownTestSuite()
    {
        // Deletes the folder made in SetUpTestSuite and clears the pointer.
        delete files_;
        files_ = nullptr;
    }

    static constexpr int kCuts[] = {30, 45, 60, 75, 90};
    static fs::path cut_path(const std::string& format, int percent)
    {
        return files_->path() / ("cut-" + std::to_string(percent) + "." + format);
    }
    // The file of the suite's folder `name` copied under the suffix `suffix`.
    static fs::path as(const std::string& name, const std::string& suffix)
    {
        // The copy is named after the stem, so every foreign.* file maps to the same name, such as
        // foreign-as.jpg, and overwrite_existing lets each case replace the one before.
        const fs::path copy = files_->path() / (fs::path(name).stem().string() + "-as" + suffix);
        fs::copy_file(files_->path() / name, copy, fs::copy_options::overwrite_existing);
        return copy;
    }
    static fs::path file(const std::string& name) { return files_->path() / name; }

    // The inspection's record, or the text of its MediaError.
    Json inspect(const fs::path& path)
    {
        try {
            // Any other exception still propagates and fails the test.
            return orvane::inspect(orvane::test::shared_engine(), path, *job_);
        } catch (const orvane::MediaError& e) {
            // The message becomes a JSON string, so refusals compare directly with kBadImage or
            // kLargeImage.
            return e.what();
        }
    }

    // Inline static so the suite-wide folder is set before any fixture object is built.
    static inline orvane::test::ScratchFolder* files_ = nullptr;
    // Built for each test from the suite folder, which SetUpTestSuite has filled by then; the
    // job's only source is still.png.
    std::shared_ptr<orvane::Batch> job_ =
        orvane::Batch::create(orvane::test::shared_engine(), {file("still.png")}, files_->path(), orvane::Settings());
};

TEST_F(ImageRefusals, AnAnimatedPngIsRefusedAndOneFrameIsNoAnimation)
{
    const struct {
        const char* name;
        Json outcome;
    } cases[] = {
        {"animation-2.png", kLargeImage},
        {"animation-3.png", kLargeImage},
    };
    // Both animations have more than one frame, so both get the large-or-animated text.
    for (const auto& c : cases)
        EXPECT_EQ(inspect(file(c.name)), c.outcome) << c.name;
    // A PNG whose animation chunks name a single frame is still a picture and reports its size.
    const Json one = inspect(file("animation-1.png"));
    ASSERT_TRUE(one.is_object()) << one;
    EXPECT_EQ(one["width"], 64);
    EXPECT_EQ(one["height"], 48);
}

TEST(PngFrameCount, ReadsFromTheStartAndLeavesThePositionAsItIs)
{
    orvane::test::ScratchFolder dir;
    const fs::path animation = dir / "animation.png";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "3", "-f", "apng", animation.string()});
    const struct {
        fs::path path;
        std::uint32_t frames;
    } cases[] = {
        {animation, 3},
        {picture(dir / "still.png"), 1},
        {picture(dir / "still.jpg"), 1},
        {dir.write("empty.png", ""), 1},
        {dir.write("signature.png", "\x89PNG\r\n\x1a\n"), 1},
    };
    for (const auto& c : cases) {
        // Each file is opened and moved to offset 5 first, to show the count reads from the start
        // and puts the position back.
        orvane::FileDescriptor fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
        // An empty file, a bare PNG signature and a JPEG all count as one frame rather than
        // failing.
        EXPECT_EQ(orvane::png_frame_count(fd.get()), c.frames) << c.path;
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 5) << c.path;
    }
}

// The same bytes give the same answer every time: a cut picture never passes.
TEST_F(ImageRefusals, APictureCutShortIsRefusedEveryTime)
{
    // The falsely sized JPEG joins the cut files, all expected to give kBadImage.
    std::vector<fs::path> cuts{file("claims-7000x5000.jpg")};
    for (const char* format : {"png", "jpg", "webp"})
        for (int percent : kCuts)
            cuts.push_back(cut_path(format, percent));
    // ASSERT stops at the first run that differs, naming file and run.
    for (const auto& path : cuts)
        for (int run = 0; run < kRepeats; ++run)
            ASSERT_EQ(inspect(path), kBadImage) << path << ", run " << run;
}

TEST_F(ImageRefusals, OtherFormatsUnderTheImageSuffixesAreNotIdentified)
{
    // Seven foreign formats under three suffixes, 21 copies, each refused as undecodable.
    for (const char* format : {"svg", "pdf", "tif", "ppm", "gif", "bmp", "avif"})
        for (const char* suffix : {".jpg", ".png", ".webp"}) {
            const fs::path path = as(std::string("foreign.") + format, suffix);
            EXPECT_EQ(inspect(path), kBadImage) << format << " as " << suffix;
        }
}

TEST_F(ImageRefusals, TheContentDecidesAmongTheThreeFormats)
{
    // Content and suffix disagree in the first three, and phone.jpg carries a second picture; each
    // must still report a 64 × 48 image.
    const fs::path cases[] = {as("still.png", ".jpg"), as("still.jpg", ".png"), as("still.webp", ".png"),
                              file("phone.jpg")};
    for (const auto& path : cases) {
        const Json info = inspect(path);
        ASSERT_TRUE(info.is_object()) << path << ": " << info;
        EXPECT_EQ(info["kind"], "image") << path;
        EXPECT_EQ(info["width"], 64) << path;
        EXPECT_EQ(info["height"], 48) << path;
    }
}

// The same refusals from the engine itself, job after job: each source fails
// alone, nothing is rendered.
class ImageRefusalJobs : public orvane::test::EngineWithJobs {};

TEST_F(ImageRefusalJobs, EveryJobRefusesTheSameSources)
{
    // A copied source and the public form of the text it must fail with.
    struct Source {
        fs::path path;
        std::string text;
    };
    std::vector<Source> sources;
    auto add = [&](const fs::path& path, const std::string& text) {
        // The copy lands in the jobs' folder under its own file name, and the expected text goes
        // through message_public, the form the job reports.
        sources.push_back({files_ / path.filename(), orvane::message_public(text)});
        fs::copy_file(path, sources.back().path);
    };
    orvane::test::ScratchFolder made;
    picture(made / "whole.png");
    picture(made / "whole.jpg");
    for (const char* format : {"png", "jpg"}) {
        const std::string whole = image_fixtures::read_bytes(made / (std::string("whole.") + format));
        // Cuts at 30 %, 60 % and 90 % of the PNG and the JPEG, six sources.
        for (int percent : {30, 60, 90}) {
            const fs::path path = made / ("cut-" + std::to_string(percent) + "." + format);
            write_bytes(path, whole.substr(0, whole.size() * percent / 100));
            add(path, kBadImage);
        }
    }
    // A GIF's bytes written under a .jpg name.
    write_bytes(made / "gif-as.jpg", image_fixtures::read_bytes(picture(made / "foreign.gif")));
    add(made / "gif-as.jpg", kBadImage);
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "3", "-f", "apng",
                (made / "animation.png").string()});
    add(made / "animation.png", kLargeImage);

    std::vector<fs::path> paths;
    for (const auto& s : sources)
        paths.push_back(s.path);
    // One id per registered path, in the same order as sources.
    const auto ids = run_->register_paths(paths);
    ASSERT_EQ(ids.size(), sources.size());
    for (int run = 0; run < 3; ++run) {
        // Each of the three runs asks for one variant per source.
        const Json end = finished(start_job(job_request(ids, Json{{"count", 1}})));
        EXPECT_EQ(end["status"], "completed_with_errors") << end;
        EXPECT_TRUE(end["results"].empty()) << end;
        // Every source fails on its own and in order, with one variant skipped each.
        ASSERT_EQ(end["errors"].size(), sources.size()) << end;
        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_EQ(end["errors"][i], Json({{"source", sources[i].path.filename().string()},
                                              {"variants_skipped", 1},
                                              {"error", sources[i].text}}))
                << "run " << run;
        std::vector<std::string> left;
        // Nothing is rendered: only the manifest remains in the output folder.
        for (const auto& entry : fs::directory_iterator(end["output_directory"].get<std::string>()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"manifest.json"}) << "run " << run;
    }
}

}  // namespace
