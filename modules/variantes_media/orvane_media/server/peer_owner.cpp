#include "orvane_media/server/peer_owner.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane {
namespace {

// The request for the one socket whose own end is `self` and whose other
// end is `other`, in any of `states`.
inet_diag_req_v2 socket_request(const sockaddr_in& self, const sockaddr_in& other, std::uint32_t states)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = states;
    inet_diag_sockid& id = request.id;
    id.idiag_sport = self.sin_port;
    id.idiag_dport = other.sin_port;
    id.idiag_src[0] = self.sin_addr.s_addr;
    id.idiag_dst[0] = other.sin_addr.s_addr;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// Whether `found` is the socket `request` names. The look-up falls back on
// a listener when no connection matches; an IPv6 socket holds the IPv4
// addresses in their last words.
bool is_asked(const inet_diag_msg& found, const inet_diag_req_v2& request)
{
    const int word = found.idiag_family == AF_INET6 ? 3 : 0;
    const inet_diag_sockid& id = request.id;
    return found.id.idiag_sport == id.idiag_sport && found.id.idiag_dport == id.idiag_dport
           && found.id.idiag_src[word] == id.idiag_src[0] && found.id.idiag_dst[word] == id.idiag_dst[0];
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
            unsigned long timeout, inode;
            if (fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode
                && from == local && to == remote)
                return inode == 0 ? std::nullopt : std::optional<uid_t>(uid);  // closed, as below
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

PeerOwners::PeerOwners(const sockaddr_in& listening)
{
    const auto request = socket_request(listening, sockaddr_in{}, 1u << TCP_LISTEN);
    const auto found = ask(request);
    diagnostics_ = found && found->idiag_state == TCP_LISTEN && is_asked(*found, request);
}

std::optional<uid_t> PeerOwners::owner(const ConnectionEnds& ends)
{
    if (!diagnostics_)
        return owner_from_proc(ends);
    const auto request = socket_request(ends.peer, ends.local, ~0u);
    const auto found = ask(request);
    // Only a socket that some process still holds has an inode. One its
    // process has closed is nobody's: the kernel names root as the owner of
    // what is left of it, in TIME_WAIT or in FIN_WAIT2 after a close.
    if (!found || !is_asked(*found, request) || found->idiag_inode == 0)
        return std::nullopt;
    return found->idiag_uid;
}

std::optional<inet_diag_msg> PeerOwners::ask(const inet_diag_req_v2& request)
{
    if (!link_ || link_->broken())
        link_ = SockDiagLink::open();
    if (!link_)
        return std::nullopt;
    return link_->exact(request);
}

}  // namespace orvane
