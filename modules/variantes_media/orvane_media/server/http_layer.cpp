/*
 * Implements the socket side of the HTTP/1.0 layer. Connection wraps a file descriptor as a Beast
 * sync stream: when a limit is set, each receive or send first tries without waiting, then polls
 * within the optional per-call time-out and overall deadline. read_request parses only the head
 * with Beast under kHeadTimeout and splits the target into path and query. Body bytes are then
 * taken through read_body_some or read_body, which drain Beast's buffer before touching the
 * socket. Answers are written as a raw head from answer_head followed by the body, and the
 * destructor half-closes and drains the socket before closing it.
 */
#include "orvane_media/server/http_layer.hpp"

#include "orvane_media/engine/system/system_call.hpp"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>

namespace orvane::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection()
{
    // Read a little of what the client still sends, so that closing with
    // unread data does not reset the connection before it sees the answer.
    ::shutdown(fd_, SHUT_WR);
    char sink[16384];  // small: connection threads have small stacks
    std::size_t drained = 0;
    pollfd pfd{fd_, POLLIN, 0};
    // Draining stops after 4 MiB, when no byte arrives within 200 ms, or on end of stream or an
    // error, so a client that keeps sending cannot hold the thread forever.
    while (drained < (4u << 20) && ::poll(&pfd, 1, 200) > 0) {
        ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd_);
}

bool Connection::wait_ready(short events, boost::system::error_code& ec)
{
    // With neither limit set, try_first adds no flag and the calls block on their own, so there is
    // nothing to wait for.
    if (!timeout_ && !deadline_)
        return true;
    pollfd pfd{fd_, events, 0};
    // Each try waits only what is left, also after an interrupted one.
    int ready = retry_on_interrupt([&] {
        // Without a time-out the wait starts unbounded, and a deadline then cuts it to what
        // remains, never below 0. For example, a 5 s time-out with 1.2 s left gives 1200 ms, and a
        // deadline already past gives 0, a poll that returns at once.
        auto wait = timeout_.value_or(std::chrono::milliseconds::max());
        if (deadline_) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        // poll takes an int count of milliseconds, so the unbounded wait is capped at INT_MAX.
        return ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(wait.count(), INT_MAX)));
    });
    if (ready > 0)
        return true;
    // A poll that ran out reports timed_out; a failed one reports its errno.
    if (ready == 0)
        ec = boost::asio::error::timed_out;
    else
        ec = {errno, boost::system::system_category()};
    return false;
}

int Connection::try_first() const
{
    // The bytes are mostly there already: a wait is only needed when they are not.
    return timeout_ || deadline_ ? MSG_DONTWAIT : 0;
}

std::size_t Connection::read_raw(void* data, std::size_t size, boost::system::error_code& ec)
{
    ec = {};
    for (;;) {
        // When a limit is set the receive is non-blocking, so EAGAIN leads to a bounded wait and
        // then another try.
        const ssize_t n = retry_on_interrupt([&] { return ::recv(fd_, data, size, try_first()); });
        if (n > 0)
            return static_cast<std::size_t>(n);
        // An orderly close by the peer is reported as eof with 0 bytes.
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(POLLIN, ec))
                return 0;
        } else {
            ec = {errno, boost::system::system_category()};
            return 0;
        }
    }
}

void Connection::write_all(std::string_view data, boost::system::error_code& ec)
{
    ec = {};
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error code instead of raising
        // SIGPIPE.
        const ssize_t n =
            retry_on_interrupt([&] { return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | try_first()); });
        // A partial send only advances the view; the loop sends the rest.
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(POLLOUT, ec))
                return;
        } else {
            ec = {errno, boost::system::system_category()};
            return;
        }
    }
}

std::optional<Request> read_request(Connection& conn, beast::flat_buffer& buffer, boost::system::error_code& ec)
{
    // A parser with an empty body reads only the head; the routes take the body themselves from
    // the buffer and the socket.
    bhttp::request_parser<bhttp::empty_body> parser;
    // A head larger than 64 KiB fails the read.
    parser.header_limit(64 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are read by the routes
    // The deadline covers all receives of the head together. It is lifted afterwards, so body
    // reads are bound only by the per-call time-out, if any.
    conn.set_deadline(std::chrono::steady_clock::now() + kHeadTimeout);
    bhttp::read_header(conn, buffer, parser, ec);
    conn.set_deadline(std::nullopt);
    if (ec)
        return std::nullopt;

    Request req;
    req.head = parser.release();
    std::string_view target = req.head.target();
    // A target starting with two slashes loses all its leading slashes, then gets one back:
    // "//a/b" becomes "/a/b", and "///" becomes "/".
    if (target.size() >= 2 && target[0] == '/' && target[1] == '/') {
        while (!target.empty() && target.front() == '/')
            target.remove_prefix(1);
        req.target = "/" + std::string(target);
    } else {
        req.target = std::string(target);
    }
    std::string_view rest = req.target;
    // The fragment is cut before the query is split, so "/x?a=1#f" gives path "/x" and query
    // "a=1", and a '?' after '#' is ignored.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    auto question = rest.find('?');
    req.path = std::string(rest.substr(0, question));
    if (question != std::string_view::npos)
        req.query = std::string(rest.substr(question + 1));
    return req;
}

std::size_t read_body_some(Connection& conn, beast::flat_buffer& buffer, char* out, std::size_t size,
                           boost::system::error_code& ec)
{
    ec = {};
    // Bytes that arrived with the head come first, and one call serves from either the buffer or
    // the socket, never both.
    if (buffer.size() > 0) {
        auto n = std::min(size, buffer.size());
        std::memcpy(out, buffer.data().data(), n);
        buffer.consume(n);
        return n;
    }
    auto n = conn.read_raw(out, size, ec);
    // End of stream is not an error here; the count of 0 tells the caller the client closed.
    if (ec == boost::asio::error::eof)
        ec = {};
    return n;
}

std::string read_body(Connection& conn, beast::flat_buffer& buffer, std::size_t size, boost::system::error_code& ec)
{
    // Straight into the body: a JSON body is at most 64 KiB.
    std::string body(size, '\0');
    std::size_t received = 0;
    // The loop stops short on an error or when the client closes, and the body is trimmed to what
    // arrived. ec is set only for an error.
    while (received < size) {
        auto n = read_body_some(conn, buffer, body.data() + received, size - received, ec);
        if (ec || n == 0)
            break;
        received += n;
    }
    body.resize(received);
    return body;
}

std::string answer_head(int status, const Headers& headers)
{
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r gives UTC, the form the Date header uses with the GMT suffix.
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);

    // The status line always says HTTP/1.0, whatever version the request used. The reason phrase
    // comes from Beast's table for the status.
    std::string head = "HTTP/1.0 " + std::to_string(status) + " "
                       + std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status))) + "\r\n";
    head += "Server: OrvaneStudio/2\r\n";
    head += "Date: " + std::string(date) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

void raise_open_file_limit()
{
    rlimit limit{};
    // Only the soft limit is raised, up to the hard one; a failure of either call leaves the limit
    // as it was.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void send_error_page(Connection& conn, int status, const std::string& explanation, bool with_body)
{
    std::string reason(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
    std::string body =
        "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error response</title></head>\n"
        "<body>\n<h1>Error response</h1>\n<p>Error code: "
        + std::to_string(status) + "</p>\n<p>Message: " + explanation
        + ".</p>\n<p>Error code explanation: " + std::to_string(status) + " - " + reason + ".</p>\n</body>\n</html>\n";
    // Content-Length counts the page even when with_body is false, so the head announces the
    // length of a page it leaves out.
    Headers headers{{"Connection", "close"},
                    {"Content-Type", "text/html;charset=utf-8"},
                    {"Content-Length", std::to_string(body.size())}};
    boost::system::error_code ec;
    // Write errors are not passed back to the caller.
    conn.write_all(answer_head(status, headers) + (with_body ? body : std::string()), ec);
}

}  // namespace orvane::http
