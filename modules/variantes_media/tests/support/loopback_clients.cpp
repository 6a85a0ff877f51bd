#include "support/loopback_clients.hpp"

#include "support/http_client.hpp"
#include "support/other_user.hpp"

#include "orvane_media/server/peer_owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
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
    // sin_port stays 0, so the kernel picks a free port and getsockname reads it back.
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
            // Waits until the server closes the connection, so the child and its thread live as
            // long as the accepted end.
            while (recv(fd, &byte, 1, 0) > 0) {
            }
            return std::string();
        });
    });
}

std::optional<uid_t> owner_of_accepted(int fd)
{
    const auto ends = orvane::connection_ends(fd);
    // The listener's address is the accepted end's: it listens on 127.0.0.1.
    return ends ? orvane::PeerOwners(ends->local).owner(*ends) : std::nullopt;
}

bool forbid_netlink()
{
    // A syscall other than socket jumps three ahead to allow, and socket with another family jumps
    // one ahead; only socket(AF_NETLINK, ...) gets EAFNOSUPPORT.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // No-new-privs must be set first for an unprivileged process to install a filter, which then
    // cannot be removed.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int replace_netlink_sockets()
{
    int replaced = 0;
    for (int fd = 3; fd < 4096; ++fd) {
        int domain = 0;
        socklen_t size = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_NETLINK)
            continue;
        int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The UDP socket takes the netlink socket's number, so whoever holds it now has a socket
        // of another family; each success adds 1.
        replaced += other >= 0 && dup3(other, fd, O_CLOEXEC) == fd;
        close(other);
    }
    return replaced;
}

std::string without_proc(const std::function<std::string()>& work)
{
    return in_child([&] {
        // The recursive private remount keeps the tmpfs over /proc out of the parent's mount
        // namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("no /proc of its own");
        return work();
    });
}

}  // namespace orvane::test
