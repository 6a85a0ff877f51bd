/*
 * Speaks HTTP/1.0 to the engine over loopback sockets: a request is sent whole, the write side is
 * shut, and the answer is read until the engine closes, then split into status line, headers and
 * body. Each Response keeps the raw bytes next to the parsed parts, so tests can compare either.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane::test {

std::string Response::header(const std::string& lower_name) const
{
    auto it = headers.find(lower_name);
    // Empty when the header is absent; the name passed must already be lower-case.
    return it == headers.end() ? std::string() : it->second;
}

int open_connection(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    // A 30-second receive timeout makes recv fail instead of blocking forever when the engine
    // neither answers nor closes.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test run; short sends are resumed from where they stopped.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Response send_raw(int port, const std::string& request)
{
    int fd = open_connection(port);
    send_all(fd, request);  // the engine may answer before reading everything
    // Shutting the write side tells the engine the request is complete while the socket stays open
    // for the answer.
    shutdown(fd, SHUT_WR);
    return read_response(fd);
}

Response read_response(int fd)
{
    std::string raw;
    char buf[65536];
    ssize_t n;
    // Ends on close, on a receive error, or on the receive timeout.
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        raw.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return parse_response(std::move(raw));
}

Response parse_response(std::string raw)
{
    Response r;
    r.raw = std::move(raw);

    auto head_end = r.raw.find("\r\n\r\n");
    // Without a blank line ending the head, only raw is set and status stays 0.
    if (head_end == std::string::npos)
        return r;
    std::string head = r.raw.substr(0, head_end);
    r.body = r.raw.substr(head_end + 4);
    std::size_t line_end = head.find("\r\n");
    r.status_line = head.substr(0, line_end);
    // The code is the three characters after "HTTP/1.0 ", e.g. 404 in "HTTP/1.0 404 Not Found".
    r.status = std::stoi(r.status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        r.header_names.push_back(name);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        // Leading spaces after the colon are dropped; trailing ones are kept.
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace(name, value);
        pos = end + 2;
    }
    return r;
}

std::string request_text(const std::string& method, const std::string& target, int port,
                         const std::string& extra_headers, const std::string& body)
{
    return method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers
           + "\r\n" + body;
}

}  // namespace orvane::test
