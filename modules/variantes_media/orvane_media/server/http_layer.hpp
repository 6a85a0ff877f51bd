#pragma once
// The HTTP/1.0 layer under the engine's handler: one connection per thread,
// request heads parsed by Beast, one answer per connection, then close.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The whole request line and headers must arrive within this time, so that
// connections that never send a request do not keep their threads.
inline constexpr std::chrono::seconds kHeadTimeout{30};

// A connected socket as a Beast sync stream. Each receive and send waits at
// most the time-out, when one is set.
class Connection {
public:
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void set_timeout(std::optional<std::chrono::milliseconds> timeout) { timeout_ = timeout; }
    // Every receive and send ends with a time-out once this moment has passed.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

    std::size_t read_raw(void* data, std::size_t size, boost::system::error_code& ec);
    void write_all(std::string_view data, boost::system::error_code& ec);

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() > 0)
                return read_raw(b.data(), b.size(), ec);
        }
        ec = {};
        return 0;
    }
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers)
    {
        return or_throw([&](boost::system::error_code& ec) { return read_some(buffers, ec); });
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec)
    {
        std::size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer b = *it;
            write_all({static_cast<const char*>(b.data()), b.size()}, ec);
            if (ec)
                return total;
            total += b.size();
        }
        return total;
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers)
    {
        return or_throw([&](boost::system::error_code& ec) { return write_some(buffers, ec); });
    }

private:
    // The throwing form of a call that reports through an error code.
    template <class Call>
    static std::size_t or_throw(Call&& call)
    {
        boost::system::error_code ec;
        const std::size_t n = call(ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    bool wait_ready(short events, boost::system::error_code& ec);
    // The flags of a receive or send that waits only when it must.
    int try_first() const;

    int fd_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

struct Request {
    boost::beast::http::request<boost::beast::http::empty_body> head;
    std::string target;  // leading "//…" reduced to "/"
    std::string path;    // without query and fragment, not percent-decoded
    std::string query;
};

// Reads one request head, within kHeadTimeout. Bytes of the body that came
// with it stay in `buffer`. Nothing comes back for a client that left, a
// malformed head or one that took too long.
std::optional<Request> read_request(Connection& conn, boost::beast::flat_buffer& buffer, boost::system::error_code& ec);

// Reads at most `size` body bytes, first from what the head left in
// `buffer`, else with one receive; 0 when the client has closed.
std::size_t read_body_some(Connection& conn, boost::beast::flat_buffer& buffer, char* out, std::size_t size,
                           boost::system::error_code& ec);

// Reads up to `size` body bytes, first from what the head left in `buffer`;
// fewer when the client closes first.
std::string read_body(Connection& conn, boost::beast::flat_buffer& buffer, std::size_t size,
                      boost::system::error_code& ec);

// "HTTP/1.0 <status> <reason>", the Server and Date headers, then `headers`.
std::string answer_head(int status, const Headers& headers);

// Lets the process hold as many open files as its hard limit allows: every
// connection holds one.
void raise_open_file_limit();

// The layer's own HTML error answer, with none of the handler's headers.
void send_error_page(Connection& conn, int status, const std::string& explanation, bool with_body = true);

}  // namespace orvane::http
