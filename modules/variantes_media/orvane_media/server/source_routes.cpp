// The routes that fill and empty the table of sources.
#include "orvane_media/server/server.hpp"

#include "orvane_media/server/bad_request.hpp"
#include "orvane_media/server/registration_answer.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/free_space.hpp"
#include "orvane_media/engine/system/home.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/random_id.hpp"
#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/text/utf8.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace orvane {

namespace {

namespace fs = std::filesystem;

// Messages carried by the MediaError or BadRequest each route below throws; kBadSize and
// kSessionLimit state in words the bounds that MAX_UPLOAD, MAX_SESSION_BYTES and kMaxImports
// enforce.
const char* const kBadFormat = "Format non pris en charge : JPG, PNG, WEBP, MP4 et MOV uniquement.";
const char* const kBadSize = "Fichier vide ou supérieur à 2 Go. Utiliser la commande locale pour les grandes sources.";
const char* const kWaitForTheJob = "Attendre la fin de la tâche avant de modifier les sources.";
const char* const kSessionLimit = "Limite de session : 64 fichiers / 10 Go. Vider la sélection après export.";
const char* const kNoSpace = "Espace insuffisant pour la copie locale.";
const char* const kInterrupted = "Import local interrompu.";
const char* const kPathsExpected = "Liste de chemins attendue.";
const char* const kIdsExpected = "Liste d'identifiants attendue.";
const char* const kStillUsed = "Une tâche utilise encore les sources.";
// Cap on entries in the imports table: upload checks it before reserving bytes, and
// register_sources checks it before each file it adds.
constexpr std::size_t kMaxImports = 64;

// The next path component from `at` on, as a path library sees them (no
// empty or "." ones); empty once there is none.
std::string_view next_component(std::string_view path, std::size_t& at)
{
    // Empty parts from "//" or a trailing "/" and "." parts are skipped. For example "a//./b"
    // gives "a", then "b", then empty; ".." is returned as it stands.
    while (at < path.size()) {
        auto end = std::min(path.find('/', at), path.size());
        auto part = path.substr(at, end - at);
        at = end + 1;
        if (!part.empty() && part != ".")
            return part;
    }
    return {};
}

std::string_view last_component(std::string_view path)
{
    // The last non-empty, non-"." component, or empty when there is none. "/x/photo.jpg/" gives
    // "photo.jpg", and "/" gives empty.
    std::string_view last;
    for (std::size_t at = 0;;) {
        auto part = next_component(path, at);
        if (part.empty())
            return last;
        last = part;
    }
}

std::string normalised(std::string_view path)
{
    // A leading "/" is kept, and the parts are joined by single slashes. "/a//./b/" becomes
    // "/a/b", while "" and "./" become ".".
    std::string out = !path.empty() && path.front() == '/' ? "/" : "";
    for (std::size_t at = 0;;) {
        auto part = next_component(path, at);
        if (part.empty())
            break;
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += part;
    }
    return out.empty() ? "." : out;
}

// Paths compared component by component, each by code points (UTF-8 bytes
// sort as code points). For paths without empty or "." components, as a
// walk makes them, that is byte order with "/" below every other byte: a
// large folder's sort compares millions of times.
bool component_order(std::string_view a, std::string_view b)
{
    // Example: "a/b" against "a-b" first differ at '/' and '-'. The '/' side sorts first, although
    // '/' is above '-' as a byte, so a folder's files stay together before its sibling "a-b".
    auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // When b is used up, a equals b or is longer, so a is not less.
    if (y == b.end())
        return false;
    if (x == a.end() || *x == '/')
        return true;
    return *y != '/' && static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y);
}

bool accepted_suffix(std::string_view name)
{
    auto suffix = suffix_of(name);
    return is_image_suffix(suffix) || is_video_suffix(suffix);
}

// The system would read such a text only up to its NUL, as another path.
bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// stat with links followed; nullopt for nothing there.
std::optional<struct stat> stat_if_exists(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return st;
    if (errno == ENOENT || errno == ENOTDIR || errno == EBADF || errno == ELOOP)
        return std::nullopt;
    // Any other failure, such as EACCES, is a real error and is thrown rather than counted as
    // absent.
    throw OsError(errno, path);
}

// Every regular file below `root`, links to files included; links to
// folders are not entered and unreadable folders are skipped.
std::vector<std::string> files_below(const std::string& root)
{
    std::vector<std::string> found;
    std::error_code ec;
    // Failing to open the root or to advance ends the walk with what was found so far. Entries
    // whose type cannot be read count as not regular and are dropped.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_regular_file(kind_ec))
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end(), component_order);
    return found;
}

void remove_copy(const fs::path& path)
{
    // A copy that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw OsError(errno, path);
}

const Json& object_member(const Json& body, const char* key)
{
    // A body that is not an object is refused as a bad request before member is asked.
    if (!body.is_object())
        throw BadRequest("Corps de requête inattendu.");
    return member(body, key);
}

}  // namespace

void Handler::upload()
{
    // The client's name may be a path, and only its last component is kept. "dir/../clip.MOV" is
    // stored as "clip.MOV". The NUL check is made on the whole given text, because the kept name
    // could end before a NUL.
    const std::string given = query_value(request_.query, "name");
    std::string name(last_component(given));
    const std::int64_t length = body_length();
    if (name.empty() || code_point_count(name) > 255 || !accepted_suffix(name) || holds_nul(given))
        throw MediaError(kBadFormat);
    if (length <= 0 || length > MAX_UPLOAD)
        throw MediaError(kBadSize);

    {
        // Every check and the reservation happen under one lock, so two uploads running at once
        // cannot both pass a limit that only one of them fits. With 9 GiB already reserved, a 2
        // GiB upload fails 9 + 2 > 10 GiB and is refused.
        std::lock_guard guard(server_.lock);
        if (server_.active())
            throw MediaError(kWaitForTheJob);
        if (server_.imports.size() >= kMaxImports || server_.upload_bytes + length > MAX_SESSION_BYTES)
            throw MediaError(kSessionLimit);
        // The free space must cover the body plus kSpaceMargin, not just the body.
        if (free_space(server_.temporary) < static_cast<std::uintmax_t>(length + kSpaceMargin))
            throw MediaError(kNoSpace);
        // Bytes are counted before the body is read. The catch below gives them back on every
        // failure.
        server_.upload_bytes += length;
    }

    std::string id = random_id();
    // The stored name is a random id plus the client's suffix, so nothing else from the client's
    // name reaches the folder.
    fs::path copy = server_.temporary / (id + suffix_of(name));
    bool begun = false;
    try {
        conn_.set_timeout(kBodyTimeout);
        {
            // O_EXCL refuses to reuse an existing file. 0600 limits the copy to its owner.
            FileDescriptor file(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!file)
                throw OsError(errno, copy);
            // begun is set only once this call has created the file, so the catch never unlinks a
            // file it did not create.
            begun = true;
            copy_body(file.get(), length, copy);
        }

        // The record is added only after every byte is written and the descriptor is closed, so
        // the table never lists a partial copy.
        std::lock_guard guard(server_.lock);
        server_.imports.add(id, ImportRecord{copy, name, length, false});
    } catch (...) {
        if (begun)
            ::unlink(copy.c_str());
        std::lock_guard guard(server_.lock);
        server_.upload_bytes -= length;
        throw;
    }
    respond(201, Json{{"id", id}, {"name", name}, {"size", length}});
}

void Handler::copy_body(int fd, std::int64_t length, const fs::path& copy)
{
    // The buffer holds at most one block. A 2,500,000-byte body is read as 1,048,576, then
    // 1,048,576, then 402,848 bytes, and a short read just loops.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(length, kFileBlock)));
    std::int64_t written = 0;
    while (written < length) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - written, kFileBlock));
        boost::system::error_code ec;
        auto n = http::read_body_some(conn_, buffer_, block.data(), want, ec);
        if (ec)
            throw BadRequest(ec.message());
        // Zero bytes with no error means the client stopped before sending the declared length.
        if (n == 0)
            throw MediaError(kInterrupted);
        if (write_all(fd, {block.data(), n}) != 0)
            throw OsError(errno, copy);
        written += static_cast<std::int64_t>(n);
    }
}

AnswerText Handler::register_sources(const Json& body)
{
    if (server_.active())
        throw MediaError(kWaitForTheJob);
    // Every element must be a string before any path is looked at, so one bad element refuses the
    // whole list.
    const Json& paths = object_member(body, "paths");
    if (!paths.is_array() || !std::all_of(paths.begin(), paths.end(), [](const Json& p) { return p.is_string(); }))
        throw MediaError(kPathsExpected);

    RegistrationAnswer answer;
    for (const auto& given : paths) {
        const std::string& text = given.get_ref<const std::string&>();
        // A path holding a NUL is reported as not found instead of being looked up.
        if (holds_nul(text)) {
            answer.add_ignored(last_component(text), "introuvable");
            continue;
        }
        // expand_user handles the home prefix. A path that is still relative afterwards is
        // reported as not found below.
        auto expanded = expand_user(text);
        if (!expanded)
            throw std::runtime_error("Could not determine home directory.");
        std::string root = *expanded;
        auto root_stat = root.empty() || root[0] != '/' ? std::nullopt : stat_if_exists(root);
        if (!root_stat) {
            answer.add_ignored(last_component(root), "introuvable");
            continue;
        }
        // Both the walk and the single file use the normalised form, so stored paths have no "//"
        // or "." parts.
        root = normalised(root);
        std::vector<std::string> candidates =
            S_ISDIR(root_stat->st_mode) ? files_below(root) : std::vector<std::string>{root};
        for (const auto& candidate : candidates) {
            std::string_view name = last_component(candidate);
            // Names starting with "." are dropped without an ignored entry. Only each file's own
            // name is checked, not the folders above it.
            if (name.empty() || name[0] == '.')
                continue;
            if (!accepted_suffix(name)) {
                answer.add_ignored(name, "format non pris en charge");
                continue;
            }
            // Once 64 entries exist, each further file is reported as ignored. The walk still goes
            // on.
            if (server_.imports.size() >= kMaxImports) {
                answer.add_ignored(name, "limite de 64 sources");
                continue;
            }
            // Sizes come from a second stat that follows links. A file that vanished since the
            // walk aborts the request with ENOENT, and files added before it stay in the table.
            auto st = stat_if_exists(candidate);
            if (!st)
                throw OsError(ENOENT, candidate);
            std::string id = random_id();
            auto size = static_cast<std::int64_t>(st->st_size);
            // local marks a file that was never copied. Removal therefore leaves it on disk and
            // never counts it in upload_bytes.
            server_.imports.add(id, ImportRecord{candidate, std::string(name), size, true});
            answer.add_source(id, name, size, is_video_suffix(suffix_of(name)) ? "video" : "image");
        }
    }
    return std::move(answer).text();
}

Json Handler::remove_sources(const Json& body)
{
    if (server_.active())
        throw MediaError(kWaitForTheJob);
    const Json& ids = object_member(body, "ids");
    Json all = Json::array();
    // The string "all" selects the ids present at this moment. Any other non-array value is
    // refused.
    if (ids.is_string() && ids.get<std::string>() == "all") {
        for (const auto& [id, record] : server_.imports.copy())
            all.push_back(id);
    } else if (!ids.is_array()) {
        throw MediaError(kIdsExpected);
    }
    const Json& targets = ids.is_array() ? ids : all;
    for (const auto& target : targets) {
        // Arrays and objects are refused, while numbers, booleans and null are skipped. Unknown or
        // repeated ids find nothing to remove and are skipped.
        if (target.is_array() || target.is_object())
            throw BadRequest("Identifiant inattendu.");
        if (!target.is_string())
            continue;
        auto removed = server_.imports.remove(target.get_ref<const std::string&>());
        if (!removed)
            continue;
        // Only uploaded copies are unlinked and have their bytes returned to the session total.
        if (!removed->local) {
            remove_copy(removed->path);
            server_.upload_bytes -= removed->size;
        }
    }
    return Json{{"ok", true}};
}

Json Handler::clear_sources()
{
    // Refused while a job runs, with a different message from the other source routes.
    if (server_.active())
        throw MediaError(kStillUsed);
    // The copies are unlinked from a snapshot of the table before it is emptied. The byte total
    // then drops to zero, because no uploaded copy remains.
    for (const auto& [id, record] : server_.imports.copy())
        if (!record.local)
            remove_copy(record.path);
    server_.imports.clear();
    server_.upload_bytes = 0;
    return Json{{"ok", true}};
}

}  // namespace orvane
