#pragma once
// The user that owns the other end of a loopback TCP connection.
//
// Any account of the machine can connect to a port on 127.0.0.1; the token
// and the Host and Origin checks keep web pages out, not the other users.
// The kernel knows which user made each socket of the machine: its socket
// diagnostics tell it, and /proc/net/tcp and tcp6 where those are missing.

#include "orvane_media/engine/sock_diag_link.hpp"

#include <sys/types.h>

#include <optional>

namespace orvane {

// The uid owning the socket at the other end of the connected IPv4 socket
// `fd` (a peer using an IPv6 socket with mapped addresses included); nothing
// when it cannot be told: another kind of socket, a peer already gone, or a
// system that answers neither way.
std::optional<uid_t> loopback_peer_owner(int fd);
// The same on the diagnostics sockets of `links` rather than the process's.
std::optional<uid_t> loopback_peer_owner(int fd, SockDiagLinks& links);

}  // namespace orvane
