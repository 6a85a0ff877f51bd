#include "cadre/asset_server.hpp"

#include "cadre/byte_range.hpp"
#include "cadre/secret.hpp"
#include "cadre/self_signed.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <thread>

namespace orvane::cadre {
namespace {

// Each read is capped at this size, so a large file is never held in memory whole.
constexpr std::size_t CHUNK = 256 * 1024;
constexpr const char* LOOPBACK = "127.0.0.1";

struct Endpoint {
    // Borrowed: the scope must outlive the endpoint, which serves for the life of the process.
    const AssetScope* scope;
    std::string secret;
    std::string host;  // "127.0.0.1:PORT", the only Host admitted
};

// One file's bytes on their way out, a chunk at a time.
struct Transfer {
    // Closed by the destructor, which runs when the message frees its attached data.
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    ~Transfer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void send_next_chunk(SoupServerMessage* message, Transfer* transfer)
{
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // Reached after the last chunk is written, and at once for HEAD or an empty file; either way
    // it completes the body.
    if (transfer->remaining == 0) {
        soup_message_body_complete(body);
        return;
    }
    // For example, 600000 bytes left gives chunks of 262144, 262144 and then 75712.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, transfer->remaining));
    auto* buffer = static_cast<char*>(g_malloc(want));
    // pread reads at an explicit offset, so the descriptor's own file position is never used.
    ssize_t n = pread(transfer->fd, buffer, want, static_cast<off_t>(transfer->offset));
    if (n <= 0) {
        // The file shrank or failed under us: end the answer short.
        g_free(buffer);
        transfer->remaining = 0;
        soup_message_body_complete(body);
        return;
    }
    // append_take hands the g_malloc buffer to libsoup, which frees it; only the failed-read path
    // above frees it here.
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), static_cast<gsize>(n));
    transfer->offset += static_cast<std::uint64_t>(n);
    transfer->remaining -= static_cast<std::uint64_t>(n);
}

void on_wrote_chunk(SoupServerMessage* message, gpointer data)
{
    send_next_chunk(message, static_cast<Transfer*>(data));
}

void refuse(SoupServerMessage* message, int status)
{
    soup_server_message_set_status(message, status, nullptr);
    // The status goes out with an empty static body.
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

std::string content_type(const std::string& path)
{
    gboolean uncertain = FALSE;
    // The type is guessed from the name alone, since no data is passed. When no MIME type results,
    // application/octet-stream is used.
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    std::string out = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return out;
}

void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data)
{
    const auto* endpoint = static_cast<const Endpoint*>(data);
    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    // Set before any check, so refusals carry these headers too.
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", "*");
    soup_message_headers_replace(response, "Cache-Control", "no-store");

    const char* host = soup_message_headers_get_one(request, "Host");
    if (!host || endpoint->host != host)
        return refuse(message, SOUP_STATUS_FORBIDDEN);

    std::string method = soup_server_message_get_method(message);
    // A CORS preflight gets 204 with the allowed methods and the Range header, after the Host
    // check but without any secret.
    if (method == "OPTIONS") {
        soup_message_headers_replace(response, "Access-Control-Allow-Methods", "GET, HEAD");
        soup_message_headers_replace(response, "Access-Control-Allow-Headers", "Range");
        return refuse(message, SOUP_STATUS_NO_CONTENT);
    }
    if (method != "GET" && method != "HEAD")
        return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);

    // libsoup has already decoded the path once, and refused dot segments
    // that the decoding brought in: "/SECRET/FILE-PATH". Decoding it again
    // would read a "%" of the file's name as an escape.
    std::string_view raw = g_uri_get_path(soup_server_message_get_uri(message));
    if (!raw.starts_with("/"))
        return refuse(message, SOUP_STATUS_FORBIDDEN);
    // For example, "/abc123/home/u/a.png" becomes "abc123/home/u/a.png": the slash is at 6, the
    // secret part is "abc123" and the file part is "home/u/a.png".
    raw.remove_prefix(1);
    auto slash = raw.find('/');
    if (slash == std::string_view::npos || !same_secret(raw.substr(0, slash), endpoint->secret))
        return refuse(message, SOUP_STATUS_FORBIDDEN);
    // The scope decides which paths may be served; anything it does not admit gets a 403.
    auto path = endpoint->scope->admit(std::string(raw.substr(slash + 1)));
    if (!path)
        return refuse(message, SOUP_STATUS_FORBIDDEN);

    auto transfer = std::make_unique<Transfer>();
    // O_NOFOLLOW refuses a symbolic link as the final component, and O_CLOEXEC keeps the
    // descriptor out of spawned processes such as a restart.
    transfer->fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    // Directories, devices and pipes get a 403 like missing files. On this return the unique_ptr
    // deletes the Transfer, which closes any open descriptor.
    if (transfer->fd < 0 || fstat(transfer->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(message, SOUP_STATUS_FORBIDDEN);
    auto size = static_cast<std::uint64_t>(info.st_size);

    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_replace(response, "Access-Control-Expose-Headers",
                                 "Content-Range, Content-Length, Accept-Ranges");
    const char* range_header = soup_message_headers_get_one(request, "Range");
    ByteRange range = range_header ? parse_byte_range(range_header, size) : ByteRange{};
    if (range.kind == ByteRange::unsatisfiable) {
        // A 416 answer still names the full size, so the client can retry with a valid range.
        soup_message_headers_replace(response, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
        return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    if (range.kind == ByteRange::part) {
        soup_server_message_set_status(message, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
        std::string content_range =
            "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
        soup_message_headers_replace(response, "Content-Range", content_range.c_str());
        transfer->offset = range.first;
        transfer->remaining = range.length();
    } else {
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        transfer->remaining = size;
    }
    soup_message_headers_set_content_type(response, content_type(path->string()).c_str(), nullptr);
    // The length is set before HEAD clears remaining, so HEAD reports the length a GET would send.
    soup_message_headers_set_content_length(response, static_cast<goffset>(transfer->remaining));
    if (method == "HEAD")
        transfer->remaining = 0;

    // Without accumulation, libsoup drops each chunk once it is written, so memory holds about one
    // chunk at a time.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    Transfer* raw_transfer = transfer.release();
    // From here the message owns the Transfer; the destroy notify deletes it, closing the file,
    // when the message is finalised.
    g_object_set_data_full(G_OBJECT(message), "cadre-transfer", raw_transfer,
                           [](gpointer p) { delete static_cast<Transfer*>(p); });
    // Each written chunk triggers the next read; the first chunk is sent directly below to start
    // the chain.
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), raw_transfer);
    send_next_chunk(message, raw_transfer);
}

}  // namespace

Result<void> AssetServer::start(const AssetScope& scope)
{
    auto secret = make_secret();
    if (!secret)
        return failure("asset endpoint: " + secret.error());
    auto pem = make_self_signed(LOOPBACK);
    if (!pem)
        return failure(pem.error());
    GError* error = nullptr;
    // Passing -1 means the PEM text is NUL-terminated.
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.value().c_str(), -1, &error);
    if (!certificate) {
        std::string text = error->message;
        g_error_free(error);
        return failure("asset endpoint: " + text);
    }
    // Only this run's web views trust the certificate, and only for the loopback address.
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate, LOOPBACK);
    // Carries the port or the listen failure back from the server thread; start blocks on it.
    std::promise<Result<std::uint16_t>> ready;
    auto started = ready.get_future();
    // Heap-allocated because the handler uses it for as long as the process lives; the server
    // thread fills in host.
    auto* endpoint = new Endpoint{&scope, secret.value(), {}};
    // The endpoint serves for the life of the process on a loop of its own.
    auto serve_here = [endpoint, certificate, &ready] {
        GMainContext* context = g_main_context_new();
        // With this context pushed, the server's sockets attach to this thread's loop rather than
        // the main one.
        g_main_context_push_thread_default(context);
        SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr));
        // The server keeps the certificate through its property, so this thread's reference can
        // go.
        g_object_unref(certificate);
        GError* listen_error = nullptr;
        // Port 0 lets the system pick a free port, on IPv4 loopback with TLS.
        if (!soup_server_listen_local(
                server, 0,
                static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                &listen_error)) {
            ready.set_value(failure(std::string("asset endpoint: ") + listen_error->message));
            g_error_free(listen_error);
            return;
        }
        GSList* uris = soup_server_get_uris(server);
        auto port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        // host is filled in before the handler is added, so serve never compares against an empty
        // host.
        endpoint->host = std::string(LOOPBACK) + ":" + std::to_string(port);
        soup_server_add_handler(server, nullptr, serve, endpoint, nullptr);
        // The value is set only after the handler is added, so requests are handled by the time
        // start returns.
        ready.set_value(port);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
    };
    try {
        std::thread(serve_here).detach();
    } catch (const std::system_error& e) {
        g_object_unref(certificate);
        delete endpoint;
        return failure(std::string("asset endpoint: ") + e.what());
    }
    auto port = started.get();
    if (!port)
        return failure(port.error());
    port_ = port.value();
    base_ = "https://" + std::string(LOOPBACK) + ":" + std::to_string(port_) + "/" + secret.value() + "/";
    return {};
}

}  // namespace orvane::cadre
