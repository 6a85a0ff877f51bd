// The frame of one request: raw bytes through a socket into the head parser,
// then the Host and Origin check, the token and the choice of route.
#include "orvane_media/server/http_layer.hpp"
#include "orvane_media/server/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int kPort = 8765;
const std::string kToken = "Jt1b0gJjv7-_0123456789abcdefghijklmnopqrstu";

// Aborts unless path holds no '?' or '#', starts target without "//", and a non-empty query
// appears in target one character after path.
void check_target(const orvane::http::Request& request)
{
    const std::string& path = request.path;
    if (path.find_first_of("?#") != std::string::npos)
        std::abort();
    if (request.target.compare(0, path.size(), path) != 0 || path.starts_with("//"))
        std::abort();
    if (!request.query.empty() && request.target.compare(path.size() + 1, request.query.size(), request.query) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // The send loop finishes on this thread before any read, so the enlarged send buffer is what
    // lets the whole input be written without blocking.
    int buffer_size = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    for (std::size_t sent = 0; sent < size;) {
        ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    {
        orvane::http::Connection conn(fds[0]);
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        if (auto request = orvane::http::read_request(conn, buffer, ec)) {
            check_target(*request);
            const auto& head = request->head;
            // A request that foreign_request lets through must carry a Host header.
            if (!orvane::foreign_request(*request, kPort) && head.find(boost::beast::http::field::host) == head.end())
                std::abort();
            // A token accepted without the X-Orvane-Token header must have come from a non-empty
            // query.
            if (orvane::carries_token(*request, kToken) && head.find("X-Orvane-Token") == head.end()
                && request->query.empty())
                std::abort();
            auto route = orvane::route_of(head.method(), request->path);
            // Only the root path may route to the page.
            if (route == orvane::Route::page && request->path != "/")
                std::abort();
        }
    }
    ::close(fds[1]);
    return 0;
}
