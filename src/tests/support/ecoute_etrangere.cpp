/*
 * Runs a listener in a forked child under another uid, for tests that need a port held by someone
 * else. The constructor forks and waits for one ready byte on the report pipe. The child then
 * accepts, reads and counts until the parent closes the stop pipe. After that it writes its Bilan
 * on the report pipe and exits. arreter closes the stop pipe, reads the Bilan and reaps the child,
 * and the destructor calls it too.
 */
#include "support/ecoute_etrangere.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::essai {
namespace {

int ecouter_en_tant_que(std::uint16_t port, uid_t uid, bool double_pile)
{
    // Groups and gid are dropped before the uid, since once the uid is ordinary the process may no
    // longer change them; any failure returns -1.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        return -1;
    // The socket is non-blocking, so the accept and read loops in servir end with EAGAIN instead
    // of blocking.
    int fd = socket(double_pile ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int un = 1, zero = 0;
    // SO_REUSEADDR lets the port be bound again while connections from an earlier run still
    // linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 adresse6{};
    adresse6.sin6_family = AF_INET6;
    adresse6.sin6_port = htons(port);
    adresse6.sin6_addr = in6addr_any;
    // Turning IPV6_V6ONLY off has to happen before bind; it lets the IPv6 socket take IPv4-mapped
    // connections too.
    if (double_pile && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)
        return -1;
    const int lie = double_pile ? bind(fd, reinterpret_cast<sockaddr*>(&adresse6), sizeof adresse6)
                                : bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
    if (lie != 0 || listen(fd, 16) != 0)
        return -1;
    return fd;
}

// The child's life: accept, read and count until `arret` closes, and count
// what had come by then too.
[[noreturn]] void servir(int ecoute, int arret, int rapport)
{
    Bilan bilan;
    std::vector<int> clients;
    for (bool fin = false; !fin;) {
        // The stop pipe is always the first entry, so attente[0] tells whether the parent has
        // closed it.
        std::vector<pollfd> attente{{arret, POLLIN, 0}, {ecoute, POLLIN, 0}};
        for (int client : clients)
            attente.push_back({client, POLLIN, 0});
        // A failed poll, such as one cut short by a signal, just starts the round again.
        if (poll(attente.data(), attente.size(), -1) < 0)
            continue;
        // fin is read before accepting and reading, so the last round still takes and counts
        // whatever arrived before the stop.
        fin = attente[0].revents != 0;
        for (int client; (client = accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            ++bilan.connexions;
            clients.push_back(client);
        }
        // Each client is read until EAGAIN and kept; when read returns 0 or fails otherwise, the
        // client is closed and removed.
        std::erase_if(clients, [&](int client) {
            char tampon[4096];
            for (;;) {
                ssize_t lu = read(client, tampon, sizeof tampon);
                if (lu > 0) {
                    bilan.octets += static_cast<std::size_t>(lu);
                } else if (lu < 0 && errno == EAGAIN) {
                    return false;
                } else {
                    close(client);  // the client has gone
                    return true;
                }
            }
        });
    }
    // The Bilan goes out as raw bytes, and the parent reads exactly sizeof(Bilan); exit code 0
    // means the whole struct was written.
    _exit(write(rapport, &bilan, sizeof bilan) == sizeof bilan ? 0 : 1);
}

}  // namespace

EcouteEtrangere::EcouteEtrangere(std::uint16_t port, uid_t uid, bool double_pile)
{
    int arret[2], rapport[2];
    if (pipe2(arret, O_CLOEXEC) != 0 || pipe2(rapport, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        close(arret[1]);
        close(rapport[0]);
        int ecoute = ecouter_en_tant_que(port, uid, double_pile);
        // One byte tells the parent how it went: 'p' means listening and 'e' means the port could
        // not be taken.
        char pret = ecoute >= 0 ? 'p' : 'e';
        if (write(rapport[1], &pret, 1) != 1 || ecoute < 0)
            _exit(1);
        servir(ecoute, arret[0], rapport[1]);
    }
    close(arret[0]);
    close(rapport[1]);
    arret_ = arret[1];
    rapport_ = rapport[0];
    char pret = 0;
    // read returns 0 when the child exits before writing; in either failure case, arreter reaps
    // the child before the throw.
    if (read(rapport_, &pret, 1) != 1 || pret != 'p') {
        arreter();
        throw std::runtime_error("the other user cannot listen on port " + std::to_string(port));
    }
}

EcouteEtrangere::~EcouteEtrangere()
{
    arreter();
}

Bilan EcouteEtrangere::arreter()
{
    Bilan bilan;
    // pid_ is -1 once the child has been stopped, so a second call, such as the destructor's after
    // an explicit one, returns an empty Bilan.
    if (pid_ < 0)
        return bilan;
    // Closing the write end wakes the child's poll on the stop pipe, which then makes its last
    // round.
    close(arret_);
    // Blocks until the child writes its count; a short read, as when the child died, gives an
    // empty Bilan.
    if (read(rapport_, &bilan, sizeof bilan) != sizeof bilan)
        bilan = {};
    close(rapport_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return bilan;
}

}  // namespace orvane::essai
