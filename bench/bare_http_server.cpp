// The reference of the engine's HTTP bench: a server that does nothing but
// accept, read one request head, write a fixed answer and close, each
// connection on a new thread of its own, started as the engine starts its
// connection threads. So the bench shows what the engine's frame and routes
// add to the loopback and the threads.
// Usage: bare_http_server ANSWER-BYTES   (prints its URL, serves until killed)
#include "orvane_media/server/connection_thread.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// A status line and headers like the engine's, then a body that makes the
// whole answer `size` bytes long.
std::string fixed_answer(std::size_t size)
{
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
    std::size_t body = size > head.size() + 4 ? size - head.size() - 4 : 0;
    while (body > 0 && head.size() + std::to_string(body).size() + 4 + body > size)
        --body;
    return head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
}

// Reads until the blank line that ends a request head; false when the
// client leaves first.
bool read_head(int fd)
{
    char buf[4096];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

void send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

int listen_on_loopback()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: bare_http_server ANSWER-BYTES" << std::endl;
        return 2;
    }
    const std::string answer = fixed_answer(std::stoul(argv[1]));
    int listener = listen_on_loopback();
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::cout << "http://127.0.0.1:" << ntohs(addr.sin_port) << std::endl;

    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        try {
            orvane::http::start_connection_thread([&answer, fd] {
                if (read_head(fd))
                    send_all(fd, answer);
                ::close(fd);
            });
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
}
