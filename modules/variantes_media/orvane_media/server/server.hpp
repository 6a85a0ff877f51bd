#pragma once
// The engine's HTTP server: the listening socket, the per-run token and
// variation key, the upload folder, the tables of sources and jobs, and the
// handler that frames every request.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/server/answer_text.hpp"
#include "orvane_media/server/http_layer.hpp"
#include "orvane_media/server/kept_table.hpp"
#include "orvane_media/server/peer_owner.hpp"
#include "orvane_media/json.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

inline constexpr std::int64_t MAX_UPLOAD = 2147483648;
inline constexpr std::int64_t MAX_SESSION_BYTES = 10737418240;
inline constexpr const char* kResultNotFound = "Résultat introuvable.";
// A request body must arrive with no pause longer than this.
inline constexpr std::chrono::seconds kBodyTimeout{30};
// Files are sent and uploads copied in blocks of at most this many bytes.
inline constexpr std::int64_t kFileBlock = 1048576;

// The one https origin allowed to frame the page, from ORVANE_MEDIA_PARENT.
const std::string& frame_parent();
// Reads ORVANE_MEDIA_PARENT once; false (after printing why) when invalid.
bool load_frame_parent();

struct ImportRecord {
    std::filesystem::path path;
    std::string name;
    std::int64_t size = 0;
    bool local = false;
};

// The routes of the API; `none` when the method and path name no route.
enum class Route {
    page,
    info,
    job_snapshot,
    result_file,
    import,
    clear,
    sources,
    remove_sources,
    create_job,
    cancel_job,
    none
};

class MediaServer {
public:
    // Binds 127.0.0.1:port first; a bind failure leaves nothing behind.
    MediaServer(std::shared_ptr<const Engine> engine, std::int64_t port);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // True while a kept job's worker runs; callers hold the server lock.
    bool active() const;

    // Accepts connections, each on a thread of its own, until a stop request.
    void serve_until_stopped(const std::shared_ptr<MediaServer>& self);
    void server_close();

    int port() const { return port_; }
    // A kept job, or null; the caller shares it.
    std::shared_ptr<Batch> find_job(const std::string& id);

    std::shared_ptr<const Engine> engine;
    std::string token;
    std::array<unsigned char, 32> cle_variations{};
    std::filesystem::path temporary;
    KeptTable<ImportRecord> imports;
    KeptTable<std::shared_ptr<Batch>> jobs;
    std::recursive_mutex lock;  // over imports, jobs and upload_bytes
    std::int64_t upload_bytes = 0;
    std::string url;
    // Who owns the client end of an accepted connection, asked on the
    // accepting thread; a test puts a look-up that fails in its place.
    std::function<std::optional<uid_t>(const ConnectionEnds& ends)> peer_owner;
    // Called as each route begins, under the server lock for POST; the engine
    // leaves it empty. Tests make it throw to see that no failure of a route
    // ends the engine or keeps the lock.
    std::function<void(Route)> route_begins;
    // How long the close waits for each job's worker; tests shorten it.
    std::chrono::milliseconds worker_wait = std::chrono::seconds(10);

private:
    int listen_fd_ = -1;
    sockaddr_in address_{};  // where it listens: the local end of every connection
    std::optional<PeerOwners> owners_;
    int port_ = 0;
    bool closed_ = false;
};

// One connection on the calling thread: its request, its answer, then the
// close of `fd`. Whatever fails is reported on standard error.
void serve_connection(MediaServer& server, int fd) noexcept;
// An accepted connection, whose two ends are `ends`, taken on the accepting
// thread: served on a thread of its own when its client runs as the engine's
// own user; any other is reset there and then, before a byte of it is read,
// and never gets a thread.
void admit(const std::shared_ptr<MediaServer>& server, int fd, const ConnectionEnds& ends) noexcept;

// The route of a GET, PUT or POST request; only the page needs no token.
Route route_of(boost::beast::http::verb method, std::string_view path);

// The refusal text of a request whose Host or Origin is not this engine's on
// `port`; null when both are.
const char* foreign_request(const http::Request& request, int port);

// True when the request carries `token`, in its header or else its query.
bool carries_token(const http::Request& request, const std::string& token);

// One request on one connection.
class Handler {
public:
    Handler(MediaServer& server, http::Connection& conn, boost::beast::flat_buffer& buffer, http::Request& request);
    void handle();

private:
    bool safe_request();
    bool authenticated();
    void do_route(Route route);
    void respond(int status, const Json& data);
    void respond(int status, const std::string& body, const std::string& content_type);
    void respond(int status, const AnswerText& body);
    std::int64_t body_length() const;
    Json read_json();
    void send_page();
    void send_info();
    void upload();
    void copy_body(int fd, std::int64_t length, const std::filesystem::path& copy);
    AnswerText register_sources(const Json& body);
    Json remove_sources(const Json& body);
    Json clear_sources();
    Json create_job(const Json& body);
    Json cancel_job(const std::string& id);
    void send_snapshot(const std::string& id);
    void send_result_file(const std::string& job_id, const std::string& index, const std::string& mode);
    // The open regular file `opened`, found at `file`.
    void stream_file(const FileDescriptor& opened, const std::filesystem::path& file, bool attachment);
    std::string header(boost::beast::http::field field) const;

    MediaServer& server_;
    http::Connection& conn_;
    boost::beast::flat_buffer& buffer_;
    http::Request& request_;
};

// The security headers of every answer the handler sends.
http::Headers common_headers();

// A path without its leading and trailing "/", split at every "/".
std::vector<std::string> path_segments(std::string_view path);

// URL-safe Base64 of 32 random bytes, without padding.
std::string make_token();
// The first non-empty value of `name` in a query string.
std::string query_value(std::string_view query, std::string_view name);

}  // namespace orvane
