#include "medias/proprietaire_distant.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::medias {
namespace {

// The two ends of a connection, each as the socket there sees itself.
struct Bouts {
    sockaddr_in local{};
    sockaddr_in distant{};
};

std::optional<Bouts> bouts(int fd)
{
    Bouts b;
    socklen_t taille = sizeof b.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&b.local), &taille) != 0 || b.local.sin_family != AF_INET)
        return std::nullopt;
    taille = sizeof b.distant;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&b.distant), &taille) != 0 || b.distant.sin_family != AF_INET)
        return std::nullopt;
    return b;
}

// One exact look-up of the TCP socket whose own address is `sien` and whose
// peer's is `pair` (zero for a listener): the kernel's record of it.
std::optional<inet_diag_msg> chercher(const sockaddr_in& sien, const sockaddr_in& pair)
{
    const int lien = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (lien < 0)
        return std::nullopt;
    struct {
        nlmsghdr entete;
        inet_diag_req_v2 demande;
    } message{};
    message.entete.nlmsg_len = sizeof message;
    message.entete.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.entete.nlmsg_flags = NLM_F_REQUEST;
    message.demande.sdiag_family = AF_INET;
    message.demande.sdiag_protocol = IPPROTO_TCP;
    message.demande.idiag_states = ~0u;
    inet_diag_sockid& id = message.demande.id;
    id.idiag_sport = sien.sin_port;
    id.idiag_dport = pair.sin_port;
    id.idiag_src[0] = sien.sin_addr.s_addr;
    id.idiag_dst[0] = pair.sin_addr.s_addr;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl noyau{};
    noyau.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char reponse[8192];
    ssize_t lu = -1;
    if (::sendto(lien, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&noyau), sizeof noyau)
        == static_cast<ssize_t>(sizeof message)) {
        do {
            lu = ::recv(lien, reponse, sizeof reponse, 0);
        } while (lu < 0 && errno == EINTR);
    }
    ::close(lien);
    auto* entete = reinterpret_cast<nlmsghdr*>(reponse);
    int reste = static_cast<int>(lu);
    if (lu < 0 || !NLMSG_OK(entete, reste) || entete->nlmsg_type != SOCK_DIAG_BY_FAMILY
        || entete->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;  // an error: no such socket, or no diagnostics for TCP
    const auto* trouve = static_cast<const inet_diag_msg*>(NLMSG_DATA(entete));
    // An IPv6 socket holds the IPv4 address in its last word. The look-up
    // falls back on a listener when no connection matches.
    const auto son_pair = trouve->id.idiag_dst[trouve->idiag_family == AF_INET6 ? 3 : 0];
    if (trouve->id.idiag_dport != id.idiag_dport || son_pair != id.idiag_dst[0])
        return std::nullopt;
    return *trouve;
}

std::optional<uid_t> par_diagnostic(const Bouts& b)
{
    auto bout = chercher(b.distant, b.local);
    if (!bout)
        return std::nullopt;
    if (bout->idiag_inode != 0)
        return bout->idiag_uid;
    // Not yet accepted, or let go: no socket of a process holds it, and a
    // kernel may then name root. It stands for the listener it came from.
    sockaddr_in aucun{};
    aucun.sin_family = AF_INET;
    auto ecoute = chercher(b.distant, aucun);
    if (!ecoute || ecoute->idiag_state != TCP_LISTEN)
        return std::nullopt;
    return ecoute->idiag_uid;
}

std::string adresse_hex(const sockaddr_in& adresse, bool ipv6)
{
    char texte[48];
    // The address as the kernel holds it, word by word; the port as a number.
    std::snprintf(texte, sizeof texte, "%s%08X:%04X", ipv6 ? "0000000000000000FFFF0000" : "", adresse.sin_addr.s_addr,
                  ntohs(adresse.sin_port));
    return texte;
}

// The line of the other end's socket in /proc/net/tcp, or in tcp6 when it
// is an IPv6 socket on mapped addresses.
std::optional<uid_t> par_proc(const Bouts& b)
{
    for (bool ipv6 : {false, true}) {
        std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        const std::string sien = adresse_hex(b.distant, ipv6), notre = adresse_hex(b.local, ipv6);
        std::string ligne;
        std::getline(table, ligne);  // the column names
        while (std::getline(table, ligne)) {
            std::istringstream champs(ligne);
            std::string rang, local, distant, etat, files, minuteur, reprises;
            uid_t uid;
            if (champs >> rang >> local >> distant >> etat >> files >> minuteur >> reprises >> uid && local == sien
                && distant == notre)
                return etat == "06" ? std::nullopt : std::optional<uid_t>(uid);  // TIME_WAIT: no owner
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> proprietaire_distant(int fd)
{
    auto b = bouts(fd);
    if (!b)
        return std::nullopt;
    if (auto proprietaire = par_diagnostic(*b))
        return proprietaire;
    return par_proc(*b);
}

}  // namespace orvane::medias
