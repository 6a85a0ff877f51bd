// The routes that start, follow and cancel jobs and stream their results.
#include "orvane_media/server/server.hpp"

#include "orvane_media/server/bad_request.hpp"
#include "orvane_media/server/byte_range.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/home.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/text/integer.hpp"
#include "orvane_media/public.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <variant>

namespace orvane {

namespace {

namespace fs = std::filesystem;

const char* const kOneJobAtATime = "Une tâche est déjà en cours : concurrence limitée à un lot.";
const char* const kPickSources = "Sélectionner des sources importées.";
const char* const kPreviewBoolean = "Preview doit être un booléen.";
const char* const kAbsoluteDestination = "Choisir un chemin absolu pour le dossier de destination.";
const char* const kJobUnknown = "Tâche introuvable.";
// At most this many jobs are kept; creating one first drops the oldest until there is room.
constexpr std::size_t kKeptJobs = 20;

// Also true for an empty text, so an empty destination is refused the same way as blanks.
bool only_blanks(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// The file of result `index` in a copy of a job's state, read in place; null
// when there is no such result.
const Json& result_file(const Json& state, std::int64_t index)
{
    // Returned by reference, so it must outlive the call; a static does.
    static const Json none;
    const Json& results = member(state, "results");
    // Negative indexes are refused by the caller, so only the upper end is checked here: index 3
    // of 3 results gives null.
    if (!results.is_array() || index >= static_cast<std::int64_t>(results.size()))
        return none;
    return member(results[static_cast<std::size_t>(index)], "file");
}

std::string content_type_of(const fs::path& file)
{
    // The extension is lowercased, so "A.JPG" is served as image/jpeg; any other extension is
    // served as a plain byte stream.
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".png")
        return "image/png";
    if (ext == ".webp")
        return "image/webp";
    if (ext == ".mp4")
        return "video/mp4";
    return "application/octet-stream";
}

std::string attachment_header(const std::string& name)
{
    // Unreserved ASCII bytes stay as they are, and every other byte becomes %XX. In the C locale
    // "été.mp4" gives "%C3%A9t%C3%A9.mp4".
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "attachment; filename*=UTF-8''";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

Json Handler::create_job(const Json& body)
{
    // While any job is active a new one is refused, before the body is even examined.
    if (server_.active())
        throw MediaError(kOneJobAtATime);
    if (!body.is_object())
        throw BadRequest("Corps de requête inattendu.");

    // These are the values used when a key is absent: no sources, no preview, empty settings, and
    // null for the destination, which is then refused.
    static const Json no_sources = Json::array(), no_preview = false, no_settings = Json::object(), none;
    const Json& sources = member(body, "sources", no_sources);
    if (!sources.is_array() || sources.empty())
        throw MediaError(kPickSources);
    std::vector<fs::path> paths;
    std::vector<std::string> names;
    // Every id must be a string naming a known import. One bad id refuses the whole request with
    // the same text as an empty list.
    for (const auto& id : sources) {
        auto record = id.is_string() ? server_.imports.find(id.get_ref<const std::string&>()) : std::nullopt;
        if (!record)
            throw MediaError(kPickSources);
        paths.push_back(record->path);
        names.push_back(record->name);
    }

    const Json& preview = member(body, "preview", no_preview);
    if (!preview.is_boolean())
        throw MediaError(kPreviewBoolean);

    // Settings are checked before the destination, so a request wrong in both reports the settings
    // error.
    Settings settings = reglages_internes(member(body, "settings", no_settings), server_.cle_variations);

    const Json& destination = member(body, "destination", none);
    // A NUL would end the path early for the system: such a text names no folder.
    if (!destination.is_string() || only_blanks(destination.get<std::string>())
        || destination.get_ref<const std::string&>().find('\0') != std::string::npos)
        throw MediaError(kAbsoluteDestination);
    // "~" forms are expanded only to check that the result is absolute; the job receives the text
    // as the client sent it.
    auto expanded = expand_user(destination.get<std::string>());
    if (!expanded || expanded->empty() || (*expanded)[0] != '/')
        throw MediaError(kAbsoluteDestination);

    auto job =
        Batch::create(*server_.engine, paths, destination.get<std::string>(), settings, preview.get<bool>(), {}, names);

    // Before the new job is added, the oldest jobs are dropped down to 19. A dropped preview job
    // also has its output tree removed from disk, while other jobs keep their files.
    while (server_.jobs.size() >= kKeptJobs) {
        std::shared_ptr<Batch> oldest = *server_.jobs.remove_oldest();
        if (oldest->preview) {
            if (auto tree = oldest->output())
                tree->remove();
        }
    }
    // The job is registered before it starts, so it can be found from the moment it runs.
    server_.jobs.add(job->id, job);
    job->start();
    return Json{{"id", job->id}};
}

Json Handler::cancel_job(const std::string& id)
{
    // An unknown id throws here, whereas the snapshot and file routes answer 404 themselves.
    auto job = server_.find_job(id);
    if (!job)
        throw MediaError(kJobUnknown);
    job->cancel();
    return Json{{"ok", true}};
}

void Handler::send_snapshot(const std::string& id)
{
    auto job = server_.find_job(id);
    if (!job) {
        respond(404, Json{{"error", kResultNotFound}});
        return;
    }
    // Only the public view of a fresh snapshot is sent to the client.
    respond(200, instantane_public(job->snapshot()));
}

void Handler::send_result_file(const std::string& job_id, const std::string& index_text, const std::string& mode)
{
    auto not_found = [&] { respond(404, Json{{"error", kResultNotFound}}); };
    auto job = server_.find_job(job_id);
    if (!job)
        return not_found();
    auto tree = job->output();
    // The index must read as a non-negative integer. A job without output, a bad index and a
    // result without a file all give the same 404.
    auto index = read_integer(index_text);
    if (!tree || !index || *index < 0)
        return not_found();
    // This is a copy of the state, so the file name read from it stays fixed while the job goes
    // on.
    const Json state = job->snapshot();
    const Json& file = result_file(state, *index);
    if (!file.is_string())
        return not_found();
    // The name is opened through the output tree, which may refuse it. That descriptor is what
    // gets streamed; the joined path serves only for the type, the download name and error
    // messages.
    FileDescriptor opened = tree->open_result(file.get<std::string>());
    if (!opened)
        return not_found();
    // Mode "download" adds an attachment header; any other mode sends none.
    stream_file(opened, tree->path() / file.get<std::string>(), mode == "download");
}

void Handler::stream_file(const FileDescriptor& opened, const fs::path& file, bool attachment)
{
    const int fd = opened.get();
    struct stat st {};
    // The size comes from the open descriptor, the same file that pread reads.
    if (::fstat(fd, &st) != 0)
        throw OsError(errno, file);
    std::int64_t size = st.st_size;

    std::string range_value = header(boost::beast::http::field::range);
    // Any non-empty Range header asks for a partial answer. A header that cannot be read, or that
    // falls outside the file, gets 416 with its reason text; for an empty file every range does.
    bool partial = !range_value.empty();
    ByteRange range{0, size - 1};
    if (partial) {
        auto requested = requested_range(range_value, size);
        if (auto* refusal = std::get_if<const char*>(&requested)) {
            respond(416, Json{{"error", *refusal}});
            return;
        }
        range = std::get<ByteRange>(requested);
    }

    http::Headers headers = common_headers();
    headers.emplace_back("Content-Type", content_type_of(file));
    // For an empty file without Range, end is -1 and the length is 0.
    headers.emplace_back("Content-Length", std::to_string(range.end - range.start + 1));
    headers.emplace_back("Accept-Ranges", "bytes");
    if (partial)
        headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end)
                                                  + "/" + std::to_string(size));
    if (attachment)
        headers.emplace_back("Content-Disposition", attachment_header(file.filename().string()));
    boost::system::error_code ec;
    // The head goes out first; a write error set here skips the copy loop entirely.
    conn_.write_all(http::answer_head(partial ? 206 : 200, headers), ec);

    std::int64_t left = range.end - range.start + 1;
    // The block is no larger than the range, so bytes=0-99 allocates 100 bytes rather than a full
    // kFileBlock.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(left, kFileBlock)));
    off_t offset = range.start;
    // pread at an explicit offset leaves the descriptor's own position untouched. The loop ends at
    // the first write error or once the range is sent.
    while (!ec && left > 0) {
        ssize_t n =
            ::pread(fd, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kFileBlock)), offset);
        if (n < 0)
            throw OsError(errno, file);
        if (n == 0)
            break;  // the file ended early: the answer is shorter than announced
        conn_.write_all({block.data(), static_cast<std::size_t>(n)}, ec);
        offset += n;
        left -= n;
    }
}

}  // namespace orvane
