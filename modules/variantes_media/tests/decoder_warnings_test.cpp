// Pictures whose decoder warns but whose every pixel comes from their data
// are accepted, as their exports are; pictures with data missing are refused
// every time, and so is a JPEG of more scans than encoders write. None of it
// reaches the engine's standard error.
#include "support/big_endian.hpp"
#include "support/engine_with_jobs.hpp"
#include "support/image_fixtures.hpp"
#include "support/libjpeg_encoder.hpp"
#include "support/recipe_fixtures.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include "orvane_media/engine/image/decode.hpp"
#include "orvane_media/engine/image/jpeg_scans.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using image_fixtures::before_image_data;
using image_fixtures::claiming_size;
using image_fixtures::write_bytes;
using orvane::Json;
using orvane::test::be16;

const std::string kBadImage = "Image invalide ou trop grande.";
constexpr int kInspections = 20;

// Smooth light and colour with fine grain over them, as in a photo: every
// block of the JPEG carries detail.
orvane::RgbaImage photo(int width, int height)
{
    return image_fixtures::painted(width, height, [](int x, int y) {
        const unsigned grain = (static_cast<unsigned>(x) * 2654435761U ^ static_cast<unsigned>(y) * 40503U) >> 27;
        return image_fixtures::Pixel{static_cast<std::uint8_t>(60 + x / 5 + grain),
                                     static_cast<std::uint8_t>(40 + y / 4 + grain),
                                     static_cast<std::uint8_t>(150 - x / 5 + y / 7 + grain), 255};
    });
}

// The offset of the first `marker` (0xff, code) found from `from` on.
std::size_t marker_at(const std::string& jpeg, unsigned char code, std::size_t from = 2)
{
    const auto at = jpeg.find(std::string{'\xff', static_cast<char>(code)}, from);
    if (at == std::string::npos)
        throw std::runtime_error("marker missing");
    return at;
}

// The first byte of the first scan's data.
std::size_t scan_data(const std::string& jpeg)
{
    const std::size_t sos = marker_at(jpeg, 0xda);
    return sos + 2 + (static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]));
}

std::string inserted(const std::string& bytes, std::size_t at, const std::string& more)
{
    return bytes.substr(0, at) + more + bytes.substr(at);
}

const std::string kJfif201 = std::string("\xff\xe0\x00\x10JFIF\x00\x02\x01\x00\x00\x01\x00\x01\x00\x00", 18);

// The photo encoded by libjpeg at quality 90, as `coding` says.
std::string encoded(const orvane::RgbaImage& picture, image_fixtures::JpegCoding coding = {})
{
    coding.quality = 90;
    const auto paint = [&](int y, JSAMPLE* row) {
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = p[x * 4 + c];
    };
    return image_fixtures::libjpeg_encoded(picture.width(), picture.height(), 3, paint, coding);
}

// The scans libjpeg reads of `jpeg` as it decodes the whole picture, up to
// its end or to its first fatal error.
int scans_libjpeg_reads(const std::string& jpeg)
{
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1);
    };
    errors.manager.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&info);
    // Nothing from here to a fatal error's jump may own a resource.
    if (setjmp(errors.jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
                     static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        const JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                         info.output_width * info.output_components, 1);
        while (info.output_scanline < info.output_height)
            jpeg_read_scanlines(&info, row, 1);
        jpeg_finish_decompress(&info);
    }
    const int scans = info.input_scan_number;
    jpeg_destroy_decompress(&info);
    return scans;
}

jpeg_scan_info scan(std::vector<int> components, int first, int last, int high, int low)
{
    jpeg_scan_info s{};
    s.comps_in_scan = static_cast<int>(components.size());
    for (std::size_t i = 0; i < components.size(); ++i)
        s.component_index[i] = components[i];
    s.Ss = first;
    s.Se = last;
    s.Ah = high;
    s.Al = low;
    return s;
}

// The DC of the three components in one scan, then each component's AC
// coefficients in `bands[c]` spectral bands: 1 + the sum of `bands` scans.
std::vector<jpeg_scan_info> banded(const int (&bands)[3])
{
    std::vector<jpeg_scan_info> script{scan({0, 1, 2}, 0, 0, 0, 0)};
    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < bands[c]; ++b)
            script.push_back(scan({c}, 1 + 63 * b / bands[c], 63 * (b + 1) / bands[c], 0, 0));
    return script;
}

// As many scans as the format allows an 8-bit picture: every coefficient of
// every component alone, sent bit by bit from the eleventh bit down. 2090.
std::vector<jpeg_scan_info> most_scans()
{
    constexpr int kTopBit = 10;
    std::vector<jpeg_scan_info> script{scan({0, 1, 2}, 0, 0, 0, kTopBit)};
    for (int bit = kTopBit; bit > 0; --bit)
        script.push_back(scan({0, 1, 2}, 0, 0, bit, bit - 1));
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            script.push_back(scan({c}, k, k, 0, kTopBit));
            for (int bit = kTopBit; bit > 0; --bit)
                script.push_back(scan({c}, k, k, bit, bit - 1));
        }
    return script;
}

std::vector<jpeg_scan_info> ten_scans()
{
    return banded({3, 3, 3});
}

std::vector<jpeg_scan_info> sixty_scans()
{
    return banded({20, 20, 19});
}

// Every coefficient sent in two steps, its high bits then its last bit.
std::vector<jpeg_scan_info> refined_scans()
{
    std::vector<jpeg_scan_info> script{scan({0, 1, 2}, 0, 0, 0, 1)};
    for (int c = 0; c < 3; ++c)
        script.push_back(scan({c}, 1, 63, 0, 1));
    script.push_back(scan({0, 1, 2}, 0, 0, 1, 0));
    for (int c = 0; c < 3; ++c)
        script.push_back(scan({c}, 1, 63, 1, 0));
    return script;
}

// The photo above `row`, one flat colour below it: an arithmetic encoder
// drops the zero bytes that end such a scan, and its decoder reads the end
// marker long before the last rows.
orvane::RgbaImage photo_over_flat(int width, int height, int row, std::uint8_t level)
{
    const orvane::RgbaImage above = photo(width, height);
    return image_fixtures::painted(width, height, [&](int x, int y) {
        const std::uint8_t* p = above.row(y) + x * 4;
        return y < row ? image_fixtures::Pixel{p[0], p[1], p[2], 255} : image_fixtures::Pixel{level, level, level, 255};
    });
}

// `jpeg` with its scan data run on, before its end marker, into a megabyte
// of noise that holds no marker.
std::string run_on_into_noise(const std::string& jpeg)
{
    std::mt19937 random(37);
    std::uniform_int_distribution<int> byte(0, 0xfe);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(byte(random));
    const std::size_t end = jpeg.rfind("\xff\xd9");
    return jpeg.substr(0, end) + noise + jpeg.substr(end);
}

std::string png_of(const orvane::RgbaImage& picture, const fs::path& path)
{
    image_fixtures::save(image_fixtures::to_vips(picture, 3), path);
    return image_fixtures::read_bytes(path);
}

// The pictures of the tests, made once from one photo.
class Pictures {
public:
    Pictures()
    {
        const orvane::RgbaImage picture = photo(320, 240);
        image_fixtures::save(image_fixtures::to_vips(picture, 3), dir_ / "photo.jpg");
        const std::string jpeg = image_fixtures::read_bytes(dir_ / "photo.jpg");
        const std::size_t sos = marker_at(jpeg, 0xda);
        std::string sequential_bits = jpeg;
        sequential_bits[scan_data(jpeg) - 1] = 0x01;
        benign_ = {
            add("extraneous-before-sos.jpg", inserted(jpeg, sos, "\x12\x34")),
            add("extraneous-before-dqt.jpg", inserted(jpeg, marker_at(jpeg, 0xdb), "\x12\x34")),
            add("jfif-2.01.jpg", inserted(jpeg, 2, kJfif201)),
            add("sequential-ah-al-1.jpg", sequential_bits),
        };
        const std::size_t data = scan_data(jpeg), end = jpeg.rfind("\xff\xd9");
        for (int percent : {30, 45, 60, 75, 90})
            damaged_.push_back(add("scan-cut-" + std::to_string(percent) + ".jpg",
                                   jpeg.substr(0, data + (end - data) * percent / 100)));
        const std::string large = encoded(photo(640, 480));
        damaged_.push_back(add("claims-7000x5000.jpg", claiming_size(large, 7000, 5000)));
        damaged_.push_back(add("progressive-claims-7000x5000.jpg",
                               claiming_size(encoded(photo(640, 480), {.scans = ten_scans()}), 7000, 5000)));
        // The warning that tells of the missing rows comes second.
        damaged_.push_back(
            add("jfif-2.01-claims-7000x5000.jpg", inserted(claiming_size(large, 7000, 5000), 2, kJfif201)));

        corrupt_or_unfed_.push_back(
            add("claims-640x4800-over-noise.jpg", run_on_into_noise(claiming_size(large, 640, 4800))));
        corrupt_or_unfed_.push_back(
            add("progressive-claims-640x4800-over-noise.jpg",
                run_on_into_noise(claiming_size(encoded(photo(640, 480), {.scans = ten_scans()}), 640, 4800))));
        for (const auto& [name, script] :
             {std::pair{"arithmetic", std::vector<jpeg_scan_info>{}}, std::pair{"progressive-arithmetic", ten_scans()},
              std::pair{"refined-arithmetic", refined_scans()}}) {
            const std::string whole = encoded(photo(640, 480), {.scans = script, .arithmetic = true});
            arithmetic_.push_back(add(std::string(name) + ".jpg", whole));
            for (std::uint8_t level : {0, 128})
                arithmetic_.push_back(
                    add(std::string(name) + "-over-flat-" + std::to_string(level) + ".jpg",
                        encoded(photo_over_flat(640, 480, 200, level), {.scans = script, .arithmetic = true})));
            corrupt_or_unfed_.push_back(
                add(std::string(name) + "-claims-7000x5000.jpg", claiming_size(whole, 7000, 5000)));
            const std::size_t start = scan_data(whole), data_end = whole.rfind("\xff\xd9");
            for (int percent : {30, 60, 90})
                corrupt_or_unfed_.push_back(
                    add(std::string(name) + "-cut-" + std::to_string(percent) + ".jpg",
                        whole.substr(0, start + (data_end - start) * percent / 100) + "\xff\xd9"));
        }

        const std::string png = png_of(picture, dir_ / "photo.png");
        std::string bad_crc = png;
        const std::size_t idat = png.find("IDAT") - 4;
        const std::size_t idat_length = static_cast<std::size_t>(
            static_cast<unsigned char>(png[idat]) << 24 | static_cast<unsigned char>(png[idat + 1]) << 16
            | static_cast<unsigned char>(png[idat + 2]) << 8 | static_cast<unsigned char>(png[idat + 3]));
        bad_crc[idat + 8 + idat_length] ^= 0x55;
        damaged_.push_back(add("idat-crc.png", bad_crc));

        using image_fixtures::png_chunk;
        odd_png_ = {
            add("text-keyword.png", before_image_data(png, png_chunk("tEXt", std::string(" bad  key\0value", 15)))),
            add("private-chunk.png", before_image_data(png, png_chunk("prVt", "kept by some editor"))),
            add("after-iend.png", png + "bytes after the end"),
            add("gamma-zero.png", before_image_data(png, png_chunk("gAMA", std::string(4, '\0')))),
            add("transparency-too-long.png", before_image_data(png, png_chunk("tRNS", std::string(9, '\1')))),
        };
        original_ = dir_ / "photo.jpg";
    }

    const fs::path& original() const { return original_; }
    const std::vector<fs::path>& benign_jpegs() const { return benign_; }
    const std::vector<fs::path>& damaged() const { return damaged_; }
    const std::vector<fs::path>& odd_pngs() const { return odd_png_; }
    const std::vector<fs::path>& corrupt_or_unfed() const { return corrupt_or_unfed_; }
    const std::vector<fs::path>& arithmetic() const { return arithmetic_; }
    fs::path add(const std::string& name, const std::string& bytes) const
    {
        write_bytes(dir_ / name, bytes);
        return dir_ / name;
    }

private:
    orvane::test::ScratchFolder dir_;
    fs::path original_;
    std::vector<fs::path> benign_, damaged_, odd_png_, corrupt_or_unfed_, arithmetic_;
};

class DecoderWarnings : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pictures_ = new Pictures; }
    static void TearDownTestSuite()
    {
        delete pictures_;
        pictures_ = nullptr;
    }

    Json inspect(const fs::path& path)
    {
        try {
            return orvane::inspect(orvane::test::shared_engine(), path, *job_);
        } catch (const orvane::MediaError& e) {
            return e.what();
        }
    }
    // The JPEG variant of a neutral recipe at the picture's own size.
    std::string export_of(const fs::path& source)
    {
        const fs::path out = out_ / (source.stem().string() + "-variant.jpg");
        orvane::image_variant(source, out, orvane::read_recipe(orvane::test::neutral_recipe(320, 240, 5)));
        orvane::decode_pixels(orvane::open_image(out));
        return image_fixtures::read_bytes(out);
    }

    static inline Pictures* pictures_ = nullptr;
    orvane::test::ScratchFolder out_;
    std::shared_ptr<orvane::Batch> job_ =
        orvane::Batch::create(orvane::test::shared_engine(), {pictures_->original()}, out_.path(), orvane::Settings());
};

TEST_F(DecoderWarnings, JpegsThatDecodeWholeAreAcceptedWithThePhotosPixels)
{
    const orvane::RgbaImage pixels = image_fixtures::stored_rgba(pictures_->original());
    const std::string variant = export_of(pictures_->original());
    for (const fs::path& path : pictures_->benign_jpegs()) {
        const Json info = inspect(path);
        ASSERT_TRUE(info.is_object()) << path.filename() << ": " << info;
        EXPECT_EQ(info["width"], 320) << path.filename();
        EXPECT_EQ(info["height"], 240) << path.filename();
        const orvane::RgbaImage decoded = image_fixtures::stored_rgba(path);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data()), decoded.size()),
                  std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size()))
            << path.filename();
        EXPECT_EQ(export_of(path), variant) << path.filename();
    }
}

TEST_F(DecoderWarnings, PicturesWithDataMissingAreRefusedEveryTime)
{
    for (const fs::path& path : pictures_->damaged())
        for (int run = 0; run < kInspections; ++run)
            ASSERT_EQ(inspect(path), kBadImage) << path.filename() << ", run " << run;
}

// Scan data that libjpeg finds corrupt, and arithmetic-coded data that ends
// before the picture does, which its decoder reads on from zeros without a
// warning.
TEST_F(DecoderWarnings, CorruptOrMissingEntropyDataIsRefusedWhateverItsCoding)
{
    for (const fs::path& path : pictures_->corrupt_or_unfed())
        EXPECT_EQ(inspect(path), kBadImage) << path.filename();
}

// Whole, and over a flat area whose end the encoder left to zeros.
TEST_F(DecoderWarnings, ArithmeticCodedJpegsThatDecodeWholeAreAccepted)
{
    for (const fs::path& path : pictures_->arithmetic()) {
        const Json info = inspect(path);
        ASSERT_TRUE(info.is_object()) << path.filename() << ": " << info;
        EXPECT_EQ(info["width"], 640) << path.filename();
        EXPECT_EQ(info["height"], 480) << path.filename();
    }
}

TEST_F(DecoderWarnings, PngsWithTheOdditiesOfRealFilesAreAccepted)
{
    for (const fs::path& path : pictures_->odd_pngs()) {
        const Json info = inspect(path);
        ASSERT_TRUE(info.is_object()) << path.filename() << ": " << info;
        EXPECT_EQ(info["width"], 320) << path.filename();
    }
}

TEST_F(DecoderWarnings, AJpegOfMoreScansThanEncodersWriteIsRefused)
{
    const orvane::RgbaImage small = photo(64, 64);
    EXPECT_EQ(inspect(pictures_->add("most-scans.jpg", encoded(small, {.scans = most_scans()}))), kBadImage);
    const struct {
        const char* name;
        std::vector<jpeg_scan_info> script;
    } accepted[] = {{"ten-scans.jpg", ten_scans()}, {"sixty-scans.jpg", sixty_scans()}};
    for (const auto& c : accepted) {
        const Json info = inspect(pictures_->add(c.name, encoded(photo(320, 240), {.scans = c.script})));
        ASSERT_TRUE(info.is_object()) << c.name << ": " << info;
        EXPECT_EQ(info["width"], 320) << c.name;
    }
}

TEST(JpegScanCount, CountsNoFewerScansThanLibjpegReadsAndLeavesThePositionAsItIs)
{
    orvane::test::ScratchFolder dir;
    const orvane::RgbaImage picture = photo(64, 48);
    const std::string baseline = encoded(picture);
    const std::string progressive = encoded(picture, {.scans = ten_scans()});
    const std::string restarts = encoded(picture, {.scans = ten_scans(), .restart_rows = 1});
    const std::size_t second_scan = marker_at(progressive, 0xda, scan_data(progressive));
    auto before_second_scan = [&](const std::string& bytes) { return inserted(progressive, second_scan, bytes); };
    struct Case {
        std::string name;
        std::string bytes;
        std::uint32_t scans;
    };
    std::vector<Case> cases = {
        {"baseline.jpg", baseline, 1},
        {"ten.jpg", progressive, 10},
        {"sixty.jpg", encoded(picture, {.scans = sixty_scans()}), 60},
        {"most.jpg", encoded(picture, {.scans = most_scans()}), 2090},
        // A picture inside a segment, as a thumbnail is, and one after the end.
        {"carried.jpg",
         inserted(baseline, 2, "\xff\xef" + be16(static_cast<unsigned>(progressive.size() + 2)) + progressive), 1},
        {"appended.jpg", baseline + progressive, 1},
        {"extraneous.jpg", inserted(progressive, marker_at(progressive, 0xda), "\x12\x34"), 10},
        {"cut.jpg", progressive.substr(0, scan_data(progressive) + 10), 1},
        {"picture.png", png_of(picture, dir / "source.png"), 0},
        {"empty.jpg", "", 0},
        // Lengths that do not even count their own two bytes: libjpeg skips
        // nothing after them and reads on.
        {"app5-length-0.jpg", inserted(progressive, 2, std::string("\xff\xe5\x00\x00", 4)), 10},
        {"app1-length-1.jpg", inserted(progressive, 2, std::string("\xff\xe1\x00\x01", 4)), 10},
        {"com-length-0.jpg", inserted(progressive, 2, std::string("\xff\xfe\x00\x00", 4)), 10},
        {"app0-length-0-then-bytes.jpg", before_second_scan(std::string("\xff\xe0\x00\x00\x12\x34", 6)), 10},
        {"dnl.jpg", before_second_scan(std::string("\xff\xdc\x00\x04\x00\x30", 6)), 10},
        {"dnl-length-0.jpg", before_second_scan(std::string("\xff\xdc\x00\x00", 4)), 10},
        {"markers-without-segments.jpg", before_second_scan("\xff\x01\xff\xd3"), 10},
        // Where a restart marker should be, libjpeg drops a reserved code and
        // looks for the next marker.
        {"reserved-in-restart-data.jpg", inserted(restarts, scan_data(restarts), "\xff\x05\x12\x34"), 10},
        // libjpeg fails at these, after the scans before them; what comes
        // after is never decoded, counted or not.
        {"second-start.jpg", before_second_scan("\xff\xd8"), 1},
        {"dqt-length-0.jpg", before_second_scan(std::string("\xff\xdb\x00\x00", 4)), 10},
        {"dht-shorter-than-its-table.jpg", before_second_scan(std::string("\xff\xc4\x00\x05\x10\x00\x00", 7)), 10},
        {"reserved-between-scans.jpg", before_second_scan("\xff\x05"), 10},
        {"fill-to-the-end.jpg", progressive.substr(0, second_scan) + std::string(100000, '\xff'), 1},
    };
    // Fill bytes before a marker whose code falls about the end of the
    // counter's window of 64 KiB, and of the window after it.
    for (std::size_t code_at : {65534, 65535, 65536, 65537, 131069, 131070, 131071, 131072})
        cases.push_back({"fill-to-" + std::to_string(code_at) + ".jpg",
                         before_second_scan(std::string(code_at - second_scan - 1, '\xff')), 10});
    for (const auto& c : cases) {
        EXPECT_LE(scans_libjpeg_reads(c.bytes), static_cast<int>(c.scans)) << c.name;
        const fs::path path = dir.write(c.name, c.bytes);
        orvane::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
        EXPECT_EQ(orvane::jpeg_scan_count(fd.get()), c.scans) << c.name;
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 5) << c.name;
    }
}

// Scan bombs behind a segment whose length field reads 0 or 1, which libjpeg
// skips as nothing: each is refused before its decode and nothing of it is
// exported, while ten scans behind the same segment give their variant.
class ScanBombJobs : public orvane::test::EngineWithJobs {};

TEST_F(ScanBombJobs, BombsBehindSegmentsOfNoLengthAreRefusedWithNoExport)
{
    const std::string bomb = encoded(photo(64, 64), {.scans = most_scans()});
    const std::string app5 = std::string("\xff\xe5\x00\x00", 4);
    const struct {
        const char* name;
        std::string segment;
    } bombs[] = {
        {"app5-length-0.jpg", app5},
        {"app1-length-1.jpg", std::string("\xff\xe1\x00\x01", 4)},
        {"com-length-0.jpg", std::string("\xff\xfe\x00\x00", 4)},
    };
    std::vector<fs::path> paths{
        files_.write("ten-scans.jpg", inserted(encoded(photo(320, 240), {.scans = ten_scans()}), 2, app5))};
    for (const auto& b : bombs)
        paths.push_back(files_.write(b.name, inserted(bomb, 2, b.segment)));
    const auto ids = run_->register_paths(paths);
    ASSERT_EQ(ids.size(), paths.size());
    const Json end = finished(start_job(job_request(ids, Json{{"count", 1}})));
    ASSERT_EQ(end["results"].size(), 1U) << end;
    EXPECT_EQ(end["results"][0]["source"]["name"], "ten-scans.jpg") << end;
    ASSERT_EQ(end["errors"].size(), std::size(bombs)) << end;
    for (std::size_t i = 0; i < std::size(bombs); ++i) {
        EXPECT_EQ(end["errors"][i]["source"], bombs[i].name) << end;
        EXPECT_EQ(end["errors"][i]["error"], orvane::message_public(kBadImage)) << end;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(end["output_directory"].get<std::string>()))
        files += entry.is_regular_file() && entry.path().extension() == ".jpg";
    EXPECT_EQ(files, 1U);
}

// The engine itself, over a job of every one of these pictures: the odd ones
// give variants, the damaged ones their refusal, and its standard error
// stays empty.
class DecoderWarningJobs : public orvane::test::EngineWithJobs {};

TEST_F(DecoderWarningJobs, NothingReachesTheEnginesStandardError)
{
    const Pictures pictures;
    std::vector<fs::path> accepted = pictures.benign_jpegs();
    accepted.insert(accepted.end(), pictures.odd_pngs().begin(), pictures.odd_pngs().end());
    std::vector<fs::path> paths = accepted;
    paths.insert(paths.end(), pictures.damaged().begin(), pictures.damaged().end());
    const auto ids = run_->register_paths(paths);
    ASSERT_EQ(ids.size(), paths.size());
    const Json end = finished(start_job(job_request(ids, Json{{"count", 1}})));
    EXPECT_EQ(end["status"], "completed_with_errors") << end;
    EXPECT_EQ(end["results"].size(), accepted.size()) << end;
    ASSERT_EQ(end["errors"].size(), pictures.damaged().size()) << end;
    for (const Json& error : end["errors"])
        EXPECT_EQ(error["error"], orvane::message_public(kBadImage)) << error;
    EXPECT_EQ(engine().stderr_text(), "");
}

TEST_F(DecoderWarningJobs, OnlyWholeEntropyDataIsExported)
{
    const Pictures pictures;
    std::vector<fs::path> paths = pictures.arithmetic();
    paths.insert(paths.end(), pictures.corrupt_or_unfed().begin(), pictures.corrupt_or_unfed().end());
    const auto ids = run_->register_paths(paths);
    ASSERT_EQ(ids.size(), paths.size());
    const Json end = finished(start_job(job_request(ids, Json{{"count", 1}})));
    EXPECT_EQ(end["status"], "completed_with_errors") << end;
    std::set<std::string> exported, expected;
    for (const Json& result : end["results"])
        exported.insert(result["source"]["name"].get<std::string>());
    for (const fs::path& path : pictures.arithmetic())
        expected.insert(path.filename().string());
    EXPECT_EQ(exported, expected) << end;
    ASSERT_EQ(end["errors"].size(), pictures.corrupt_or_unfed().size()) << end;
    for (const Json& error : end["errors"])
        EXPECT_EQ(error["error"], orvane::message_public(kBadImage)) << error;
}

}  // namespace
