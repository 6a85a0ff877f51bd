#pragma once
// A program of another user on a port of 127.0.0.1: a child process that
// runs as a user id of its own, listens, reads whatever its clients send and
// never answers. It counts the connections it took and the bytes it read.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace orvane::essai {

struct Bilan {
    int connexions = 0;
    std::size_t octets = 0;
};

class EcouteEtrangere {
public:
    // On 127.0.0.1, or with `double_pile` on the IPv6 any address, whose
    // socket takes IPv4 connections too. Throws when the child cannot take
    // the port as `uid`.
    EcouteEtrangere(std::uint16_t port, uid_t uid, bool double_pile = false);
    ~EcouteEtrangere();
    EcouteEtrangere(const EcouteEtrangere&) = delete;
    EcouteEtrangere& operator=(const EcouteEtrangere&) = delete;

    // Ends the child, which gives up the port, and tells what reached it.
    Bilan arreter();

private:
    pid_t pid_ = -1;
    int arret_ = -1;    // closed to end the child
    int rapport_ = -1;  // the child's count, once it ends
};

}  // namespace orvane::essai
