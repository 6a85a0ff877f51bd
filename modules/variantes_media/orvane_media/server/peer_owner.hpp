#pragma once
// The user that owns the other end of a loopback TCP connection.
//
// Any account of the machine can connect to a port on 127.0.0.1; the token
// and the Host and Origin checks keep web pages out, not the other users.
// The kernel knows which user made each socket of the machine: its socket
// diagnostics tell it, and /proc/net/tcp and tcp6 where those are missing.

#include "orvane_media/server/sock_diag_link.hpp"

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace orvane {

// The two ends of a connection, each as the socket there sees itself.
struct ConnectionEnds {
    sockaddr_in local{};
    sockaddr_in peer{};
};

// The ends of the connected IPv4 socket `fd`; nothing for another kind.
std::optional<ConnectionEnds> connection_ends(int fd);

// The uid owning the socket at the peer's end of the loopback connection
// `ends` (a peer using an IPv6 socket with mapped addresses included);
// nothing when it cannot be told: a peer already gone, or a system that
// answers neither way. Asks on the diagnostics sockets of `links`.
std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends, SockDiagLinks& links);
// The same on the process's own kept sockets.
std::optional<uid_t> loopback_peer_owner(const ConnectionEnds& ends);

}  // namespace orvane
