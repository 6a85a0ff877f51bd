#include "support/loopback_clients.hpp"

#include "support/http_client.hpp"
#include "support/other_user.hpp"

#include "orvane_media/server/peer_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::test {

Listener::Listener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 64) != 0
        || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no listener");
    port_ = ntohs(address.sin_port);
}

Listener::~Listener()
{
    close(fd_);
}

int Listener::accept_one() const
{
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int connect_mapped(int port)
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    return fd;
}

std::thread client_as(uid_t uid, int port, bool mapped)
{
    return std::thread([=] {
        as_user(uid, [=] {
            int fd = mapped ? connect_mapped(port) : open_connection(port);
            char byte;
            while (recv(fd, &byte, 1, 0) > 0) {
            }
            return std::string();
        });
    });
}

std::optional<uid_t> owner_of_accepted(int fd)
{
    const auto ends = orvane::connection_ends(fd);
    return ends ? orvane::loopback_peer_owner(*ends) : std::nullopt;
}

}  // namespace orvane::test
