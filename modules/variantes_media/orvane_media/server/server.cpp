/*
 * Serves the media HTTP API on 127.0.0.1. The MediaServer constructor binds the listener and
 * creates the token, the random key and the upload folder. serve_until_stopped polls and accepts
 * connections, and admit keeps only peers owned by this process's user, giving each one a thread.
 * serve_connection reads one request, and Handler checks the method, Host/Origin and token before
 * do_route dispatches it, holding the server lock for known POST routes. server_close cancels and
 * waits for jobs, deletes the upload folder and closes the listener.
 */
#include "orvane_media/server/server.hpp"

#include "orvane_media/server/bad_request.hpp"
#include "orvane_media/server/connection_thread.hpp"
#include "orvane_media/engine/job/manifest.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/home.hpp"
#include "orvane_media/engine/system/stop_request.hpp"
#include "orvane_media/text/utf8.hpp"
#include "orvane_media/text/integer.hpp"
#include "orvane_media/public.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace orvane {

namespace bhttp = boost::beast::http;

namespace {

const char* const kHostRequired = "Hôte local requis.";
const char* const kForeignOrigin = "Origine externe refusée.";
const char* const kBadSession = "Session locale invalide. Recharger la page.";
const char* const kUnknownRoute = "Route inconnue.";
const char* const kBadJsonSize = "Requête JSON trop grande ou vide.";
// read_json accepts only bodies of 1 to 65536 bytes, going by the declared Content-Length.
constexpr std::int64_t kMaxJsonBody = 65536;

// Set by load_frame_parent from the environment and read through frame_parent(). When it is empty,
// no page may frame the UI.
std::string frame_parent_value;

void random_bytes(unsigned char* out, std::size_t size)
{
    // RAND_bytes reports success only as 1. Any other result throws instead of going on with bytes
    // that may be predictable.
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
        throw std::runtime_error("no secure random source");
}

std::filesystem::path make_upload_folder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; otherwise the base is /tmp.
    std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    // sizeof counts the terminating NUL, so the modulus below is 37. For example, a random byte of
    // 40 gives index 3, which is 'd'.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char raw[8];
        random_bytes(raw, sizeof raw);
        std::string name = "orvane-media-imports-";
        for (unsigned char b : raw)
            name += alphabet[b % (sizeof alphabet - 1)];
        auto path = base / name;
        // A name that already exists fails with EEXIST and only causes another attempt. Mode 0700
        // keeps the folder to its owner.
        if (::mkdir(path.c_str(), 0700) == 0)
            return std::filesystem::absolute(path);
        if (errno != EEXIST)
            throw OsError(errno, path);
    }
    // Reached only when all 100 random names already existed.
    throw OsError(EEXIST, base);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is not a hex digit; the caller then keeps '%' literally.
    return -1;
}

std::string decode_query_part(std::string_view part)
{
    std::string bytes;
    for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 && hex_value(part[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // The bytes come from arbitrary percent escapes, so they pass through decode_lossy before
    // being returned.
    return decode_lossy(bytes);
}

}  // namespace

http::Headers common_headers()
{
    // X-Frame-Options DENY is added only when no parent origin is configured. The CSP
    // frame-ancestors names that parent, or 'none'.
    http::Headers headers{{"X-Content-Type-Options", "nosniff"}};
    const std::string& parent = frame_parent();
    if (parent.empty())
        headers.emplace_back("X-Frame-Options", "DENY");
    headers.emplace_back("Referrer-Policy", "no-referrer");
    headers.emplace_back("Cache-Control", "no-store");
    headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                         "img-src 'self' blob:; media-src 'self' blob:; frame-ancestors "
                             + (parent.empty() ? std::string("'none'") : parent) + "; connect-src 'self'");
    return headers;
}

namespace {

const char* const kJsonType = "application/json; charset=utf-8";

// Common headers plus the body's type and exact length, formatted as the status line and head.
std::string head_of(int status, std::size_t length, const std::string& content_type)
{
    http::Headers headers = common_headers();
    headers.emplace_back("Content-Type", content_type);
    headers.emplace_back("Content-Length", std::to_string(length));
    return http::answer_head(status, headers);
}

void send_answer(http::Connection& conn, int status, const std::string& body, const std::string& content_type)
{
    boost::system::error_code ec;  // a client gone meanwhile changes nothing
    conn.write_all(head_of(status, body.size(), content_type) + body, ec);
}

void send_json(http::Connection& conn, int status, const Json& data)
{
    send_answer(conn, status, dump_answer(data), kJsonType);
}

// Written without a JSON value: the failure may be for want of memory, and
// a value allocates even as it goes.
void send_error(http::Connection& conn, int status, const std::string& text)
{
    // A quote or control character in text goes through append_answer_string, so the body stays
    // valid JSON.
    std::string body = "{\"error\": ";
    append_answer_string(body, text);
    body += '}';
    send_answer(conn, status, body, kJsonType);
}

// A Content-Length that is not plain digits gets the general public text,
// like any other length that is no integer. A client that left, or sent no
// whole head in time, gets nothing.
void answer_malformed(http::Connection& conn, const boost::system::error_code& ec)
{
    // A bad Content-Length gets a JSON 400 with the general public text. End of stream, EOF and
    // timeouts get no answer. Any other parse failure gets the HTML 400 page.
    if (ec == bhttp::error::bad_content_length)
        send_error(conn, 400, message_public(""));
    else if (ec != bhttp::error::end_of_stream && ec != boost::asio::error::eof && ec != boost::asio::error::timed_out)
        http::send_error_page(conn, 400, "Bad request syntax");
}

// The public text of a route's failure, whatever its type; a failure that
// carries no text of its own gets the general one.
std::string public_text(const std::exception_ptr& failure)
{
    // Rethrowing recovers the failure's type so that its text can be read.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return message_public(e.what());
    } catch (...) {
        return message_public("");
    }
}

}  // namespace

// Runs on a connection thread and catches everything, so a failed request is only logged to stderr
// and the process keeps running.
void serve_connection(MediaServer& server, int fd) noexcept
{
    try {
        http::Connection conn(fd);
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        // The buffer may already hold body bytes read along with the head. Handler keeps it so
        // read_body can use those bytes.
        auto request = http::read_request(conn, buffer, ec);
        if (request)
            Handler(server, conn, buffer, *request).handle();
        else
            answer_malformed(conn, ec);
    } catch (const std::exception& e) {
        std::cerr << "Erreur pendant une requête : " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Erreur pendant une requête." << std::endl;
    }
}

namespace {

// Accepted connections take the listener's way of closing: with a reset,
// after which nothing of a connection stays behind on either side (no
// TIME_WAIT holds the client's port, no orphan waits for its last ACK), so
// another user's connection costs an accept and a close. The owner's get the
// ordinary close back, which lets an answer arrive whole.
void set_close_with_reset(int fd) noexcept
{
    // l_onoff 1 with l_linger 0 makes close send a reset instead of the usual FIN exchange.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void set_close_in_order(int fd) noexcept
{
    // l_onoff 0 restores the default close, which drains pending data.
    const linger ordinary{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &ordinary, sizeof ordinary);
}

// A look-up that fails, even for want of memory, says no.
bool from_own_user(MediaServer& server, const ConnectionEnds& ends) noexcept
{
    // Read once, on the first call.
    static const uid_t own_user = ::geteuid();  // the engine never changes it
    try {
        // An owner that cannot be told (nullopt) compares unequal to any uid, so it counts as
        // another user.
        return server.peer_owner(ends) == own_user;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Runs on the accepting thread. A refused fd is closed at once and still carries the listener's
// reset-on-close setting.
void admit(const std::shared_ptr<MediaServer>& server, int fd, const ConnectionEnds& ends) noexcept
{
    // No refusal is written: reloading helps no other account.
    if (!from_own_user(*server, ends)) {
        ::close(fd);
        return;
    }
    try {
        // Copying the shared_ptr into the thread keeps the server alive for as long as the
        // connection is served.
        http::start_connection_thread([server, fd] {
            // Switched back before any answer is written, so the owner's reply is not cut off by a
            // reset.
            set_close_in_order(fd);
            serve_connection(*server, fd);
        });
    } catch (...) {
        ::close(fd);  // no thread or memory to be had: this client is refused, the server goes on
        // Slows the accept loop while threads or memory are exhausted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Leading and trailing slashes are stripped, then the path is split on '/'. "/api/jobs/7/" gives
// [api, jobs, 7], "/" gives one empty segment, and "a//b" keeps an empty middle segment.
std::vector<std::string> path_segments(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        auto end = path.find('/', start);
        segments.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return segments;
        start = end + 1;
    }
}

const std::string& frame_parent()
{
    return frame_parent_value;
}

bool load_frame_parent()
{
    const char* value = std::getenv("ORVANE_MEDIA_PARENT");
    frame_parent_value = value ? value : "";
    static const std::regex pattern("https://[a-z0-9.-]+(:[0-9]{1,5})?");
    if (frame_parent_value.empty() || std::regex_match(frame_parent_value, pattern))
        return true;
    std::cerr << "ORVANE_MEDIA_PARENT doit être une origine https (ex. https://app.orvane.example)." << std::endl;
    return false;
}

std::string make_token()
{
    unsigned char raw[32];
    random_bytes(raw, sizeof raw);
    unsigned char encoded[64];
    // 32 bytes encode to 44 characters ending in one '='. The loop stops there, giving 43
    // characters, and maps '+' and '/' to '-' and '_' so the token fits in a URL.
    int len = EVP_EncodeBlock(encoded, raw, sizeof raw);
    std::string token;
    for (int i = 0; i < len; ++i) {
        char c = static_cast<char>(encoded[i]);
        if (c == '=')
            break;
        token += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return token;
}

// Parts without '=' are skipped. The first part with a non-empty value whose decoded name matches
// wins, so "token=&token=ab" returns "ab". An empty string means none was found.
std::string query_value(std::string_view query, std::string_view name)
{
    std::size_t start = 0;
    // Using <= lets the part after the last '&' be checked. The loop ends when start reaches size
    // + 1.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        auto part = query.substr(start, end - start);
        auto eq = part.find('=');
        if (eq != std::string_view::npos) {
            auto value = decode_query_part(part.substr(eq + 1));
            if (!value.empty() && decode_query_part(part.substr(0, eq)) == name)
                return value;
        }
        start = end + 1;
    }
    return {};
}

// Fixed routes compare the raw path, so "/api/info/" is Route::none. Segment routes ignore extra
// edge slashes, for example "/files/a/b/c" is result_file.
Route route_of(bhttp::verb method, std::string_view path)
{
    auto segments = path_segments(path);
    if (method == bhttp::verb::get) {
        if (path == "/")
            return Route::page;
        if (path == "/api/info")
            return Route::info;
        if (segments.size() == 3 && segments[0] == "api" && segments[1] == "jobs")
            return Route::job_snapshot;
        if (segments.size() == 4 && segments[0] == "files")
            return Route::result_file;
    } else if (method == bhttp::verb::put) {
        if (path == "/api/import")
            return Route::import;
    } else if (method == bhttp::verb::post) {
        if (path == "/api/clear")
            return Route::clear;
        if (path == "/api/sources")
            return Route::sources;
        if (path == "/api/sources/remove")
            return Route::remove_sources;
        if (path == "/api/jobs")
            return Route::create_job;
        if (segments.size() == 4 && segments[0] == "api" && segments[1] == "jobs" && segments[3] == "cancel")
            return Route::cancel_job;
    }
    return Route::none;
}

const char* foreign_request(const http::Request& request, int port)
{
    auto value = [&](bhttp::field field) {
        auto it = request.head.find(field);
        return it == request.head.end() ? std::string() : std::string(it->value());
    };
    std::string local = ":" + std::to_string(port);
    std::string host = value(bhttp::field::host);
    // Host must name the exact loopback address or localhost together with the server's own port.
    if (host != "127.0.0.1" + local && host != "localhost" + local)
        return kHostRequired;
    std::string origin = value(bhttp::field::origin);
    // A missing Origin passes. One that is present must be the server's own http origin.
    if (!origin.empty() && origin != "http://127.0.0.1" + local && origin != "http://localhost" + local)
        return kForeignOrigin;
    return nullptr;
}

bool carries_token(const http::Request& request, const std::string& token)
{
    std::string candidate;
    auto it = request.head.find("X-Orvane-Token");
    if (it != request.head.end() && !it->value().empty())
        candidate = std::string(it->value());
    else
        candidate = query_value(request.query, "token");
    // The length is checked first, then CRYPTO_memcmp compares in time that does not depend on
    // where the bytes differ. An empty candidate cannot match a non-empty token.
    return candidate.size() == token.size() && CRYPTO_memcmp(candidate.data(), token.data(), token.size()) == 0;
}

MediaServer::MediaServer(std::shared_ptr<const Engine> engine_, std::int64_t port)
{
    // Port 0 is accepted; the kernel then picks a free port.
    if (port < 0 || port > 65535)
        throw std::invalid_argument("port must be 0-65535");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw OsError(errno, {});
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted sockets inherit this reset-on-close until admit switches them back.
    set_close_with_reset(listen_fd_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system's largest accept queue: a burst of clients waits there
    // instead of having its connections dropped.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listen_fd_, SOMAXCONN) != 0) {
        // errno is saved before close can overwrite it.
        int err = errno;
        ::close(listen_fd_);
        listen_fd_ = -1;
        throw OsError(err, {});
    }
    socklen_t len = sizeof address_;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address_), &len);
    // Read back from the socket, so a requested port 0 becomes the port actually bound.
    port_ = ntohs(address_.sin_port);
    // Must follow getsockname: PeerOwners asks the kernel about this exact listening address.
    owners_.emplace(address_);
    // Peer look-ups go through this replaceable callable, which captures this and uses owners_.
    peer_owner = [this](const ConnectionEnds& ends) { return owners_->owner(ends); };

    engine = std::move(engine_);
    token = make_token();
    // cle_variations is filled with fresh random bytes on every start.
    random_bytes(cle_variations.data(), cle_variations.size());
    temporary = make_upload_folder();
    url = "http://127.0.0.1:" + std::to_string(port_);
}

MediaServer::~MediaServer()
{
    server_close();
}

bool MediaServer::active() const
{
    const auto kept = jobs.copy();
    // The table is copied first, so alive() runs without holding the table's lock.
    return std::any_of(kept.begin(), kept.end(), [](const auto& entry) { return entry.second->alive(); });
}

std::shared_ptr<Batch> MediaServer::find_job(const std::string& id)
{
    return jobs.find(id).value_or(nullptr);
}

void MediaServer::serve_until_stopped(const std::shared_ptr<MediaServer>& self)
{
    http::raise_open_file_limit();
    // Every connection that waits is taken before the next poll.
    ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
    while (!stop_requested()) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        // The 200 ms timeout means stop_requested is checked at least that often, even when no one
        // connects.
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        while (!stop_requested()) {
            // Another user's connection is refused right here, in one
            // look-up, so that a flood of them gets no thread and no memory,
            // and the queue empties as fast as they come. The look-up needs
            // both ends, and accept gives the peer's.
            ConnectionEnds ends{address_, {}};
            socklen_t size = sizeof ends.peer;
            int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ends.peer), &size, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the waiting connection stays queued; try
                // again once other connections had a moment to end.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Every accept error, including EAGAIN, returns to poll.
                break;
            }
            admit(self, fd, ends);
        }
    }
}

namespace {

// A worker that outlived its wait ends with the engine; its manifest says
// that the job was cancelled.
void end_late_job(Batch& job) noexcept
{
    try {
        final_manifest(job);
    } catch (const std::exception& e) {
        std::cerr << "orvane-media: job " << job.id << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "orvane-media: job " << job.id << " failed" << std::endl;
    }
}

}  // namespace

void MediaServer::server_close()
{
    // closed_ makes a second call, such as the one from the destructor, do nothing.
    if (closed_)
        return;
    closed_ = true;
    std::vector<std::shared_ptr<Batch>> kept;
    {
        // The job list is copied under the server lock; cancel and wait then run without holding
        // it.
        std::lock_guard guard(lock);
        for (const auto& entry : jobs.copy())
            kept.push_back(entry.second);
    }
    // Every job is cancelled before any wait, so workers stop in parallel rather than one after
    // another.
    for (const auto& job : kept)
        job->cancel();
    for (const auto& job : kept)
        if (!job->wait_for_worker(worker_wait))
            end_late_job(*job);
    if (!temporary.empty()) {
        std::error_code ec;
        // Errors are ignored, so closing goes on even if the folder cannot be deleted.
        std::filesystem::remove_all(temporary, ec);
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

Handler::Handler(MediaServer& server, http::Connection& conn, boost::beast::flat_buffer& buffer, http::Request& request)
    : server_(server), conn_(conn), buffer_(buffer), request_(request)
{
}

std::string Handler::header(bhttp::field field) const
{
    auto it = request_.head.find(field);
    return it == request_.head.end() ? std::string() : std::string(it->value());
}

void Handler::handle()
{
    auto method = request_.head.method();
    // The last argument is false only for HEAD, which gets the 501 head without a page body.
    if (method != bhttp::verb::get && method != bhttp::verb::put && method != bhttp::verb::post) {
        http::send_error_page(conn_, 501, "Unsupported method", method != bhttp::verb::head);
        return;
    }
    Route route = route_of(method, request_.path);
    // Host and Origin are checked before the token. Only the page route skips the token, since the
    // page itself delivers it.
    if (!safe_request() || (route != Route::page && !authenticated()))
        return;
    try {
        do_route(route);
    } catch (...) {
        // A GET failure goes up to serve_connection, which only logs it. PUT and POST failures get
        // a JSON 400 with the public text.
        if (method == bhttp::verb::get)
            throw;
        send_error(conn_, 400, public_text(std::current_exception()));
    }
}

bool Handler::safe_request()
{
    if (const char* refusal = foreign_request(request_, server_.port())) {
        respond(403, Json{{"error", refusal}});
        return false;
    }
    return true;
}

bool Handler::authenticated()
{
    if (carries_token(request_, server_.token))
        return true;
    respond(403, Json{{"error", kBadSession}});
    return false;
}

void Handler::respond(int status, const Json& data)
{
    send_json(conn_, status, data);
}

void Handler::respond(int status, const std::string& body, const std::string& content_type)
{
    send_answer(conn_, status, body, content_type);
}

void Handler::respond(int status, const AnswerText& body)
{
    boost::system::error_code ec;  // a client gone meanwhile changes nothing
    conn_.write_all(head_of(status, body.size(), kJsonType), ec);
    for (const auto& block : body.blocks())
        if (!ec)
            conn_.write_all(block, ec);
}

std::int64_t Handler::body_length() const
{
    auto text = header(bhttp::field::content_length);
    // A missing Content-Length counts as 0. A value read_integer cannot read becomes a BadRequest.
    auto length = text.empty() ? std::optional<std::int64_t>(0) : read_integer(text);
    if (!length)
        throw BadRequest("Longueur de requête illisible.");
    return *length;
}

Json Handler::read_json()
{
    const std::int64_t length = body_length();
    // Zero, negative and over-limit lengths are all refused before any byte of the body is read.
    if (length <= 0 || length > kMaxJsonBody)
        throw MediaError(kBadJsonSize);
    conn_.set_timeout(kBodyTimeout);
    boost::system::error_code ec;
    // Reads through buffer_, so body bytes that arrived with the head are not lost.
    std::string body = http::read_body(conn_, buffer_, static_cast<std::size_t>(length), ec);
    if (ec)
        throw BadRequest("Corps de requête non reçu.");
    try {
        return parse_json(body);
    } catch (const JsonError&) {
        throw BadRequest("Corps JSON illisible.");
    }
}

void Handler::do_route(Route route)
{
    auto segments = path_segments(request_.path);
    // Every POST route reads its JSON body first, even one that is unknown.
    Json body = request_.head.method() == bhttp::verb::post ? read_json() : Json();
    // Its destructor runs release on the body on every way out of do_route.
    struct Released {
        Json& value;
        ~Released() { release(value); }
    } released{body};  // however the route ends, even for want of memory
    std::unique_lock guard(server_.lock, std::defer_lock);
    // Only known POST routes take the server lock. GET, PUT and unknown POSTs run without it.
    if (request_.head.method() == bhttp::verb::post && route != Route::none)
        guard.lock();  // the success answer goes out under the lock; a failure after it
    // The optional hook sees each route after the lock is taken and before it runs.
    if (server_.route_begins)
        server_.route_begins(route);
    switch (route) {
    case Route::page: send_page(); break;
    case Route::info: send_info(); break;
    // The index is in range because route_of only returns these routes for exact segment counts.
    case Route::job_snapshot: send_snapshot(segments[2]); break;
    case Route::result_file: send_result_file(segments[1], segments[2], segments[3]); break;
    case Route::import: upload(); break;
    case Route::clear: respond(200, clear_sources()); break;
    case Route::sources: respond(200, register_sources(body)); break;
    case Route::remove_sources: respond(200, remove_sources(body)); break;
    case Route::create_job: respond(201, create_job(body)); break;
    case Route::cancel_job: respond(200, cancel_job(segments[2])); break;
    case Route::none:
        // An unknown GET reads as a missing result; any other method reads as an unknown route.
        respond(404, Json{{"error", request_.head.method() == bhttp::verb::get ? kResultNotFound : kUnknownRoute}});
        break;
    }
}

void Handler::send_page()
{
    auto path = package_folder() / "ui.html";
    std::ifstream file(path, std::ios::binary);
    // A failed open may leave errno at 0; ENOENT is reported in that case.
    if (!file)
        throw OsError(errno ? errno : ENOENT, path);
    std::ostringstream content;
    content << file.rdbuf();
    std::string page = content.str();
    if (!valid_utf8(page))
        throw std::runtime_error("page template is not UTF-8: " + path.string());
    static const std::string placeholder = "__TOKEN__";
    // The search resumes after the inserted token. With the placeholder at 100 and a 43-character
    // token, the next search starts at 143.
    for (auto at = page.find(placeholder); at != std::string::npos;
         at = page.find(placeholder, at + server_.token.size()))
        page.replace(at, placeholder.size(), server_.token);
    respond(200, page, "text/html; charset=utf-8");
}

void Handler::send_info()
{
    Json list = Json::array();
    // Taken as a copy, so the import table's lock is held only while copying.
    for (const auto& [id, record] : server_.imports.copy())
        list.push_back(Json{{"id", id}, {"name", record.name}, {"size", record.size}});
    Json info = Json::object();
    info["studio_contract_version"] = VERSION;
    // Of the engine's capabilities, only "formats" is passed to the client.
    info["capabilities"] = Json{{"formats", server_.engine->capabilities["formats"]}};
    info["destination"] = (std::filesystem::path(home_folder()) / "Downloads" / "Orvane").string();
    info["imports"] = list;
    respond(200, info);
}

}  // namespace orvane
