#pragma once
// The user that owns the other end of a loopback TCP connection.
//
// Any account of the machine can listen on a free port of 127.0.0.1, the
// engine's included; only a listener of the desktop's own user is its
// engine, and none other may be handed the user's paths. The kernel knows
// which user made each socket of the machine: its socket diagnostics tell
// it, and /proc/net/tcp and tcp6 where those are missing.

#include <sys/types.h>

#include <optional>

namespace orvane::medias {

// The uid owning the socket at the other end of the connected IPv4 socket
// `fd` (one of an IPv6 listener on mapped addresses included); nothing when
// it cannot be told: another kind of socket, an end already gone, or a
// system that answers neither way.
std::optional<uid_t> proprietaire_distant(int fd);

}  // namespace orvane::medias
