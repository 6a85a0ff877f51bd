/*
 * Inspects a source file before any work and either returns its source-info record or refuses it
 * with MediaError. The file's bytes are hashed with SHA-256 first. The suffix then sends it to one
 * of two paths. Photos are opened and fully decoded through libvips under limits on size, frames,
 * depth and JPEG scans, and the decoded pixels can be left in a PreparedSource. Videos are
 * described by ffprobe's JSON, run either alone or through a Batch, and are checked for HDR,
 * rotation, duration, frame rate and pixel count. All reads go through the one open descriptor of
 * the SourceFile.
 */
#include "orvane_media/engine/job/inspect.hpp"

#include "orvane_media/engine/image/decode.hpp"
#include "orvane_media/engine/image/jpeg_scan_data.hpp"
#include "orvane_media/engine/image/jpeg_scans.hpp"
#include "orvane_media/engine/image/orientation.hpp"
#include "orvane_media/engine/image/png_frames.hpp"
#include "orvane_media/engine/image/vips_library.hpp"
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/image.hpp"
#include "orvane_media/engine/job/media_input.hpp"
#include "orvane_media/engine/job/prepared_source.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/child_run.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

namespace orvane {

namespace {

// Hashing block of 1 MiB; the stop is looked at once per block.
constexpr std::size_t kHashBlock = 1048576;
// Seconds; converted to a steady_clock duration when ffprobe runs alone.
constexpr double kProbeTimeout = 30;
// Real encoders write up to about twenty scans; each scan is one more pass
// over every block, inside one call that no stop reaches.
constexpr std::uint32_t kMaxJpegScans = 100;

// User-facing texts carried by MediaError; the caller shows them as they are.
const char* const kWebpMissing =
    "WEBP indisponible : libvips, la bibliothèque d'images utilisée ici, n'inclut pas libwebp.";
const char* const kBadImage = "Image invalide ou trop grande.";
const char* const kLargeImage = "Image trop grande (> 40 Mpx) ou animée ; utiliser une image fixe plus petite.";
const char* const kDeepImage = "Image haute profondeur non prise en charge : convertir explicitement en RGB 8 bits.";
const char* const kUnreadable = "Le média est illisible ou n'est pas pris en charge.";
const char* const kNoDescription = "Impossible de lire les informations du média.";
const char* const kNoPicture = "Aucune piste vidéo décodable.";
const char* const kHdr = "HDR / vidéo haute profondeur refusée : convertir explicitement en SDR avant import.";
const char* const kOblique = "Rotation vidéo non orthogonale non prise en charge.";
// These bounds are the ones tested in video_source_info: 3600 s, 60 frames per second and
// 8,400,000 pixels after aspect and rotation.
const char* const kLimits = "Limite locale : vidéo ≤ 1 h, ≤ 60 i/s et ≤ 8,4 Mpx. Réduire la source.";

// Deleter that lets unique_ptr free the digest context on every exit from sha256, thrown ones
// included.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Two digits per byte, high nibble first: the byte 0xa5 gives "a5", and a 32-byte SHA-256 digest
// gives 64 characters.
std::string hex(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// ffprobe run without a job: any failure is the one unreadable-media text.
std::string run_probe_alone(const std::vector<std::string>& args, int passed)
{
    // The descriptor `passed` is handed to the child so that ffprobe can read the held file.
    try {
        ChildProcess child(args, -1, std::nullopt, {passed});
        const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kProbeTimeout));
        // Runs until the child ends or the 30-second deadline passes. A timeout, a signal or a
        // nonzero status all give the same refusal.
        ChildRun run = run_to_end(child, {std::chrono::steady_clock::now() + limit, {}});
        if (run.end != ChildRun::End::exited || run.status != 0)
            throw MediaError(kUnreadable);  // the handle kills a child still running
        return std::move(run.output);
    } catch (const OsError&) {
        throw MediaError(kUnreadable);
    }
}

// --- the media description ---------------------------------------------------

std::string text_of(const Json& value)
{
    // Any non-string value reads as empty, which the callers treat as absent.
    return value.is_string() ? value.get<std::string>() : std::string();
}

// A decimal from ffprobe's text (or number); nullopt when absent, empty or
// not a number.
std::optional<double> decimal_of(const Json& value)
{
    // ffprobe writes most numbers as strings, so both forms are accepted.
    if (value.is_number())
        return value.get<double>();
    const std::string text = text_of(value);
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // The whole text must be consumed and finite. "12.5" gives 12.5, while "12s", "N/A", "inf" and
    // "nan" give nullopt.
    double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> whole_of(const std::string& text)
{
    // Only an optional sign and decimal digits: "1001" and "-3" pass, but "1.5", " 7" and "" do
    // not.
    static const std::regex pattern("[+-]?[0-9]+");
    if (!std::regex_match(text, pattern))
        return std::nullopt;
    try {
        // A run of digits beyond the range of long long, such as twenty nines, gives nullopt
        // instead of throwing.
        return std::stoll(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// "a/b" (or "a:b" for aspect ratios) as the double nearest to a/b; nullopt
// for any other text or a zero denominator.
std::optional<double> fraction_of(const std::string& text, char separator)
{
    // Splits at the first separator. "30000/1001" gives about 29.97, "16:9" gives about 1.78, and
    // "0/0" or "1/2/3" (whose right side "2/3" fails whole_of) gives nullopt.
    auto cut = text.find(separator);
    if (cut == std::string::npos)
        return std::nullopt;
    auto numerator = whole_of(text.substr(0, cut));
    auto denominator = whole_of(text.substr(cut + 1));
    if (!numerator || !denominator || *denominator == 0)
        return std::nullopt;
    return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

bool is_cover_art(const Json& stream)
{
    const Json& flag = member(member(stream, "disposition"), "attached_pic");
    // A nonzero number or true marks an attached picture; any other value, absent included, does
    // not.
    return flag.is_number() ? flag.get<double>() != 0 : flag.is_boolean() && flag.get<bool>();
}

const Json* first_stream(const Json& media, const char* type, bool skip_cover_art)
{
    // Streams are searched in ffprobe's order, and the first match wins. A description without a
    // streams array yields nullptr.
    const Json& streams = member(media, "streams");
    if (!streams.is_array())
        return nullptr;
    for (const Json& stream : streams)
        if (text_of(member(stream, "codec_type")) == type && !(skip_cover_art && is_cover_art(stream)))
            return &stream;
    return nullptr;
}

bool high_dynamic_range(const Json& stream)
{
    // regex_search finds a bit depth inside longer format names: "yuv420p10le" matches "p10" and
    // "p010le" matches "p0?10". "gbrpf" catches the float planar RGB formats.
    static const std::regex deep_format("(?:p0?10|p0?12|p0?16|gray(?:10|12|16)|gbrpf)");
    const std::string transfer = text_of(member(stream, "color_transfer"));
    // HLG and PQ transfer curves, or BT.2020 primaries, count as HDR even for an 8-bit pixel
    // format.
    return transfer == "arib-std-b67" || transfer == "smpte2084"
           || text_of(member(stream, "color_primaries")) == "bt2020"
           || std::regex_search(text_of(member(stream, "pix_fmt")), deep_format);
}

// The rotation of the first side-data entry that has one; the integer 0
// without such an entry.
Json rotation_of(const Json& stream)
{
    const Json& entries = member(stream, "side_data_list");
    if (entries.is_array())
        for (const Json& entry : entries) {
            // Entries without a rotation key, such as other side data, are skipped. The first one
            // that has it decides.
            const Json& rotation = member(entry, "rotation");
            if (rotation.is_null())
                continue;
            auto degrees = decimal_of(rotation);
            // A rotation that is not a finite number cannot be checked for a right angle, so it is
            // refused as oblique.
            if (!degrees)
                throw MediaError(kOblique);
            return *degrees;
        }
    return 0;
}

double start_of(const Json& stream)
{
    // A stream without a readable start time counts as starting at 0 seconds.
    return decimal_of(member(stream, "start_time")).value_or(0.0);
}

// --- images --------------------------------------------------------------------

bool webp_decodable()
{
    // libvips must be started before its type registry is queried. vips_type_find returns 0 when
    // this build has no webpload operation.
    ensure_vips();
    return vips_type_find("VipsOperation", "webpload") != 0;
}

bool high_depth_channel(const vips::VImage& image)
{
    // Only single-band images of these formats are caught. A multi-band 16-bit RGB image, and
    // 8-bit or double images, return false here.
    switch (image.format()) {
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT: return image.bands() == 1;
    default: return false;
    }
}

// The picture's own failure, unless the job's stop made it.
[[noreturn]] void refuse_image()
{
    check_work_stop();
    throw MediaError(kBadImage);
}

// libvips decodes every scan of a multi-scan JPEG in one call of libjpeg,
// which no stop reaches once the file is read.
bool multi_scan(const vips::VImage& image)
{
    // get_typeof returns 0 when the field is absent, so get_int is only called on a field that
    // exists.
    return image.get_typeof("jpeg-multiscan") != 0 && image.get_int("jpeg-multiscan") != 0;
}

// The completeness pass on a thread of its own over the held file, under
// this thread's stop, while this thread decodes; the future's end waits for
// the thread on every path.
std::future<bool> jpeg_data_check_beside(int fd)
{
    // The stop is taken from the calling thread and installed on the new one. Without it, the
    // check could not be cancelled by this job's stop.
    return std::async(std::launch::async, [fd, stop = work_stop()] {
        const WorkStopScope scope(stop);
        return jpeg_data_complete(fd);
    });
}

// With `prepared`, the decoded pixels stay there under the source's given path.
Json image_source_info(const SourceFile& source, PreparedSource* prepared)
{
    // Checked before opening, so a WEBP file gets the missing-library text instead of a generic
    // decode failure.
    if (source.suffix == ".webp" && !webp_decodable())
        throw MediaError(kWebpMissing);
    // The descriptor is shared by open_image, png_frame_count, jpeg_scan_count and
    // jpeg_data_complete; all of them read this same file.
    const int fd = source.file.get();
    vips::VImage image;
    try {
        // open_image has already refused anything over twice MAX_PIXELS. The tighter MAX_PIXELS
        // bound follows below.
        image = open_image(fd);
    } catch (const vips::VError&) {
        refuse_image();
    }
    // The product is taken in 64 bits. Multi-page images and PNGs with more than one frame
    // (animated) are refused with the size text, since the message covers both.
    if (static_cast<std::int64_t>(image.width()) * image.height() > MAX_PIXELS
        || vips_image_get_n_pages(image.get_image()) > 1 || png_frame_count(fd) > 1)
        throw MediaError(kLargeImage);
    if (high_depth_channel(image))
        throw MediaError(kDeepImage);
    // Before the decode: thousands of scans would hold it past any cancel,
    // and scan data that ends before the picture does decodes to rows that
    // no data gave. The pass over a multi-scan file, which the stop reaches,
    // runs before the one call in which libvips decodes its scans, which the
    // stop does not; over any other file it runs beside the decode.
    const bool jpeg = loaded_by(image, "jpegload");
    const bool scans_at_once = jpeg && multi_scan(image);
    // The scan count is capped for every JPEG. Completeness is tested here, synchronously, only
    // for multi-scan files.
    if (jpeg && (jpeg_scan_count(fd) > kMaxJpegScans || (scans_at_once && !jpeg_data_complete(fd))))
        throw MediaError(kBadImage);
    std::future<bool> data_complete;
    if (jpeg && !scans_at_once)
        data_complete = jpeg_data_check_beside(fd);
    // Orientation is read from the header before the decode; it decides the reported width and
    // height below.
    const int orientation = exif_orientation(image);
    vips::VImage decoded;
    try {
        // Every pixel decoded once proves the file readable; the turn itself
        // only exchanges the two sides.
        decoded = decode_pixels(image);
    } catch (const vips::VError&) {
        refuse_image();
    }
    // valid() is true only when the check was started. get() waits for it, and incomplete scan
    // data refuses the file even when the decode itself succeeded.
    if (data_complete.valid() && !data_complete.get())
        throw MediaError(kBadImage);
    // The pixels are kept under the path as given, which PreparedSource::image_of compares with
    // later.
    if (prepared)
        prepared->keep_decoded(source.given, std::move(decoded));
    // EXIF orientations 5 to 8 include a quarter turn. A stored 4000×3000 photo with orientation 6
    // is reported as 3000 wide and 4000 high.
    const bool quarter_turn = orientation >= 5 && orientation <= 8;
    return Json{{"kind", "image"},
                {"width", quarter_turn ? image.height() : image.width()},
                {"height", quarter_turn ? image.width() : image.height()},
                {"audio", false},
                {"duration", 0},
                {"alpha", image.has_alpha()}};
}

}  // namespace

std::string sha256(const std::filesystem::path& path, const Event* stop)
{
    // O_CLOEXEC keeps the descriptor out of child processes started later. errno is read right
    // after the failed open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throw OsError(errno, path);
    return sha256(file.get(), path, stop);
}

std::string sha256(int file, const std::filesystem::path& path, const Event* stop)
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    std::vector<unsigned char> block(kHashBlock);
    for (;;) {
        // A block shorter than requested, or zero bytes, is taken as the end of the file. An empty
        // file yields the digest of no bytes.
        const ssize_t read = read_full(file, block.data(), block.size());
        if (read < 0)
            throw OsError(errno, path);
        const auto got = static_cast<std::size_t>(read);
        if (got == 0)
            break;
        // The stop is checked only after a non-empty read, before that block is hashed, so
        // cancellation comes at most one block late.
        if (stop && stop->is_set())
            throw Cancelled();
        EVP_DigestUpdate(context.get(), block.data(), got);
        if (got < block.size())
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // SHA-256 sets length to 32, so hex returns 64 digits.
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(digest, length);
}

Json probe(const Engine& engine, const HeldPath& file, Batch* job)
{
    // "-v error" limits stderr to errors. Streams and container are asked for together in one JSON
    // document.
    std::vector<std::string> args{engine.ffprobe, "-v", "error", "-show_streams", "-show_format", "-of", "json"};
    // The file is read through add_media_input, so only the MOV/MP4 demuxer and local files or
    // pipes are used.
    add_media_input(args, file.text());
    const std::string output =
        job ? job->run(args, std::nullopt, true, kProbeTimeout, {file.fd()}) : run_probe_alone(args, file.fd());
    Json media;
    try {
        // Output that is not JSON, or JSON that is not an object, is refused with the same
        // description text.
        media = parse_json(output);
    } catch (const JsonError&) {
        throw MediaError(kNoDescription);
    }
    if (!media.is_object())
        throw MediaError(kNoDescription);
    return media;
}

Json video_source_info(const Json& media)
{
    // Cover art is skipped, so an audio file with an attached picture has no video stream and is
    // refused.
    const Json* picture = first_stream(media, "video", true);
    if (!picture)
        throw MediaError(kNoPicture);
    const Json& stream = *picture;
    if (high_dynamic_range(stream))
        throw MediaError(kHdr);

    const Json& stored_width = member(stream, "width");
    const Json& stored_height = member(stream, "height");
    // Missing or non-integer dimensions count as no decodable picture.
    if (!stored_width.is_number_integer() || !stored_height.is_number_integer())
        throw MediaError(kNoPicture);
    std::int64_t width = stored_width.get<std::int64_t>();
    std::int64_t height = stored_height.get<std::int64_t>();

    const Json rotation = rotation_of(stream);
    const double degrees = rotation.get<double>();
    // fmod keeps the sign, so -90 and 270 both give zero; 45 gives 45 and is refused.
    if (std::fmod(degrees, 90.0) != 0.0)
        throw MediaError(kOblique);

    const std::string aspect = text_of(member(stream, "sample_aspect_ratio"));
    // The sample aspect ratio stretches the width: 720×576 with "16:15" gives 768×576. An empty
    // ratio means square pixels, and text that is not a fraction, such as "N/A", leaves the width
    // as stored.
    if (auto ratio = fraction_of(aspect.empty() ? "1:1" : aspect, ':'))
        width = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(width) * *ratio));
    // 90, -90 and 270 degrees swap the two sides; 0 and 180 do not.
    if (std::fmod(std::fabs(degrees), 180.0) == 90.0)
        std::swap(width, height);

    // The stream's duration is preferred, then the container's. With neither, the duration is 0
    // and the limits refuse the file.
    auto duration_text = decimal_of(member(stream, "duration"));
    if (!duration_text)
        duration_text = decimal_of(member(member(media, "format"), "duration"));
    const double duration = duration_text.value_or(0.0);
    // An average rate of "0/0" gives nullopt, so the frame rate is 0 and the limits refuse the
    // file.
    const double fps = fraction_of(text_of(member(stream, "avg_frame_rate")), '/').value_or(0.0);
    // The pixel count uses the width after aspect and the sides after rotation. 3840×2160
    // (8,294,400) passes, while 4096×2160 (8,847,360) is refused.
    if (!(duration > 0 && duration <= 3600 && fps > 0 && fps <= 60 && width * height <= 8400000))
        throw MediaError(kLimits);

    const Json* sound = first_stream(media, "audio", false);
    // Offset in seconds of the first audio stream's start from the picture's, for example 0.021 −
    // 0 = 0.021. Without audio it is the integer 0.
    const Json audio_offset = sound ? Json(start_of(*sound) - start_of(stream)) : Json(0);
    return Json{{"kind", "video"},
                {"width", width},
                {"height", height},
                {"audio", sound != nullptr},
                {"audio_offset", audio_offset},
                {"duration", duration},
                {"fps", fps},
                {"rotation", rotation},
                {"alpha", false}};
}

namespace {

Json inspect_into(const Engine& engine, const SourceFile& source, Batch& job, PreparedSource* prepared)
{
    // The hash is taken first, under the job's stop. For videos, the probe then reads the same
    // descriptor through HeldPath.
    Json record{{"name", source.resolved.filename().string()},
                {"sha256", sha256(source.file.get(), source.resolved, &job.stop)}};
    // The suffix, not the content, chooses between the image and video paths.
    const Json details = is_image_suffix(source.suffix)
                             ? image_source_info(source, prepared)
                             : video_source_info(probe(engine, HeldPath::file(source.file.get()), &job));
    // The detail keys are copied over name and sha256; a detail key with either name would replace
    // it.
    for (const auto& [key, value] : details.items())
        record[key] = value;
    return record;
}

}  // namespace

Json inspect(const Engine& engine, const std::filesystem::path& path, Batch& job)
{
    // Without a PreparedSource, the decoded pixels of a photo are dropped when the inspection
    // ends.
    return inspect_into(engine, open_source(path), job, nullptr);
}

Json inspect(const Engine& engine, const std::filesystem::path& path, Batch& job, PreparedSource& prepared)
{
    // Cleared before inspecting, so an earlier source's pixels are freed even when this inspection
    // throws.
    prepared.clear();
    return inspect_into(engine, open_source(path), job, &prepared);
}

Json inspect(const Engine& engine, const SourceFile& source, Batch& job, PreparedSource& prepared)
{
    prepared.clear();
    return inspect_into(engine, source, job, &prepared);
}

}  // namespace orvane
