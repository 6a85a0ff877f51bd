// The owner of the listener at the other end of a probe's connection, from
// the socket diagnostics and from /proc alone.

#include "medias/processus_moteur.hpp"
#include "medias/proprietaire_distant.hpp"
#include "support/ecoute_etrangere.hpp"
#include "support/serveur_essai.hpp"
#include "utilisateur_libre.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::medias {
namespace {

// Formats an owner as its uid, or as aucun when none was found.
std::string texte(std::optional<uid_t> proprietaire)
{
    return proprietaire ? std::to_string(*proprietaire) : "aucun";
}

// No socket of the netlink family can be made in this process any more, as
// on a system without socket diagnostics.
bool sans_netlink()
{
    // The filter loads the syscall number and jumps three statements ahead to allow unless the
    // call is socket. For socket, it loads the first argument, the family. AF_NETLINK falls
    // through to the statement that fails the call with EAFNOSUPPORT, and any other family skips
    // one statement to allow.
    sock_filter filtre[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog programme{static_cast<unsigned short>(std::size(filtre)), filtre};
    // A process without privilege can install a filter only after no_new_privs is set. The filter
    // binds the calling process and its later children, which is why it is set only in a forked
    // child.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programme) == 0;
}

// What `fd`'s other end is owned by, seen from a child without netlink.
std::string par_proc_seul(int fd)
{
    // The child installs the filter, asks for the owner and writes its answer into the pipe. The
    // parent reads until the child's end closes, then reaps the child. The answer pas de filtre
    // means the filter could not be set, and pas de tube means no pipe was made.
    int rapport[2];
    if (::pipe(rapport) != 0)
        return "pas de tube";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(rapport[0]);
        const std::string vu = sans_netlink() ? texte(proprietaire_distant(fd)) : "pas de filtre";
        // _exit skips the forked copy's exit handlers and stream flushing.
        _exit(::write(rapport[1], vu.data(), vu.size()) == static_cast<ssize_t>(vu.size()) ? 0 : 1);
    }
    ::close(rapport[1]);
    std::string vu;
    char tampon[64];
    for (ssize_t n; (n = ::read(rapport[0], tampon, sizeof tampon)) > 0;)
        vu.append(tampon, static_cast<std::size_t>(n));
    ::close(rapport[0]);
    ::waitpid(pid, nullptr, 0);
    return vu;
}

// Connects over IPv4 loopback to the engine port, returning -1 if nothing accepts.
int connecter_au_port_moteur()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(PORT_MOTEUR);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// For each listener, the owner must come out the same whether found with socket diagnostics or
// from /proc alone. The port probe must call the listener the engine only when it is ours. The
// dual-stack IPv6 listener is reached over an IPv4 connection.
TEST(ProprietaireDistant, NamesTheUserOfTheListener)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    const uid_t autre = orvane::essai::uid_libre();
    struct Ecoutant {
        const char* nom;
        std::optional<uid_t> ecoutant;  // none: ours
        bool double_pile;
    };
    const Ecoutant cas[] = {
        {"our own listener", std::nullopt, false},
        {"another user's listener", autre, false},
        {"another user's dual-stack IPv6 listener", autre, true},
    };
    for (const auto& c : cas) {
        std::unique_ptr<orvane::essai::EcouteEtrangere> etrangere;
        int notre = -1;
        if (c.ecoutant)
            etrangere = std::make_unique<orvane::essai::EcouteEtrangere>(PORT_MOTEUR, *c.ecoutant, c.double_pile);
        else
            notre = essai::ecouter(PORT_MOTEUR);
        const int fd = connecter_au_port_moteur();
        ASSERT_GE(fd, 0) << c.nom;
        const std::string attendu = std::to_string(c.ecoutant.value_or(::geteuid()));
        EXPECT_EQ(texte(proprietaire_distant(fd)), attendu) << c.nom;
        EXPECT_EQ(par_proc_seul(fd), attendu) << c.nom << ", from /proc";
        EXPECT_EQ(sonder_port_moteur(), c.ecoutant ? Ecoute::etrangere : Ecoute::moteur) << c.nom;
        ::close(fd);
        if (notre >= 0)
            ::close(notre);
    }
    // A Unix socket pair has no TCP peer, so no owner is found.
    int paire[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, paire), 0);
    EXPECT_EQ(texte(proprietaire_distant(paire[0])), "aucun") << "no TCP connection";
    ::close(paire[0]);
    ::close(paire[1]);
}

}  // namespace
}  // namespace orvane::medias
