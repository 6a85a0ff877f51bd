#include "orvane_media/server/peer_owner.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane {
namespace {

// One exact look-up by the four addresses of the socket at the peer's end.
std::optional<uid_t> owner_from_sock_diag(const ConnectionEnds& ends, SockDiagLinks& links)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    inet_diag_sockid& id = request.id;
    id.idiag_sport = ends.peer.sin_port;
    id.idiag_dport = ends.local.sin_port;
    id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    auto link = links.take();
    if (!link)
        return std::nullopt;
    const auto found = link->exact(request);
    links.give_back(std::move(*link));
    if (!found)
        return std::nullopt;
    // An IPv6 socket holds the IPv4 addresses in their last words.
    const int word = found->idiag_family == AF_INET6 ? 3 : 0;
    // Only the socket asked about will do: the look-up falls back on a
    // listener when no connection matches. A connection in TIME_WAIT is
    // reported with root as its owner.
    if (found->id.idiag_sport != id.idiag_sport || found->id.idiag_dport != id.idiag_dport
        || found->id.idiag_src[word] != id.idiag_src[0] || found->id.idiag_dst[word] != id.idiag_dst[0]
        || found->idiag_state == TCP_TIME_WAIT)
        return std::nullopt;
    return found->idiag_uid;
}

std::string hex_address(const sockaddr_in& address, bool mapped)
{
    char text[48];
    // The address as the kernel holds it, word by word; the port as a number.
    std::snprintf(text, sizeof text, "%s%08X:%04X", mapped ? "0000000000000000FFFF0000" : "", address.sin_addr.s_addr,
                  ntohs(address.sin_port));
    return text;
}

// The line of the peer's socket in /proc/net/tcp, or in tcp6 when the peer
// uses an IPv6 socket with mapped addresses.
std::optional<uid_t> owner_from_proc(const ConnectionEnds& ends)
{
    for (bool mapped : {false, true}) {
        std::ifstream table(mapped ? "/proc/net/tcp6" : "/proc/net/tcp");
        const std::string local = hex_address(ends.peer, mapped), remote = hex_address(ends.local, mapped);
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, from, to, state, queues, timer, retransmits;
            uid_t uid;
            if (fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid && from == local
                && to == remote)
                return state == "06" ? std::nullopt : std::optional<uid_t>(uid);  // TIME_WAIT, as above
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ConnectionEnds> connection_ends(int fd)
{
    ConnectionEnds ends;
    socklen_t size = sizeof ends.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0 || ends.local.sin_family != AF_INET)
        return std::nullopt;
    size = sizeof ends.peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &size) != 0 || ends.peer.sin_family != AF_INET)
        return std::nullopt;
    return ends;
}

std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends, SockDiagLinks& links)
{
    if (auto owner = owner_from_sock_diag(ends, links))
        return owner;
    return owner_from_proc(ends);
}

std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends)
{
    // Never destroyed: a connection thread may still look up while the
    // process exits.
    static auto* const links = new SockDiagLinks;
    return loopback_peer_owner(ends, *links);
}

}  // namespace orvane
