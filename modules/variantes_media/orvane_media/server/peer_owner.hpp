#pragma once
// The user that owns the other end of a loopback TCP connection.
//
// Any account of the machine can connect to a port on 127.0.0.1; the token
// and the Host and Origin checks keep web pages out, not the other users.
// The kernel knows which user made each socket of the machine: its socket
// diagnostics tell it, and /proc/net/tcp and tcp6 on a kernel without them.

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

// Look-ups of peers' owners, one thread at a time. Which of the kernel's
// two ways answers is decided once, when the object is made: where the
// diagnostics exist, each look-up is one request to them and nothing else,
// so a peer they do not know (one already gone) costs no more than any other.
class PeerOwners {
public:
    // Asks the diagnostics about `listening`, the address of a socket this
    // process listens on: when they do not know it, the kernel has none.
    explicit PeerOwners(const sockaddr_in& listening);

    bool diagnostics() const { return diagnostics_; }
    // The uid owning the socket at the peer's end of the loopback connection
    // `ends` (a peer using an IPv6 socket with mapped addresses included);
    // nothing when it cannot be told.
    std::optional<uid_t> owner(const ConnectionEnds& ends);

private:
    // The kernel's record of the socket `request` names, on the kept link.
    std::optional<inet_diag_msg> ask(const inet_diag_req_v2& request);

    std::optional<SockDiagLink> link_;
    bool diagnostics_ = false;
};

}  // namespace orvane
