// The diagnostics socket kept from one owner look-up to the next. Each
// answer is the kernel's answer to its own request, whatever an earlier
// request left on the socket; a socket that breaks says nothing wrong and
// gives way to a new one. The look-ups run where /proc is empty, so that no
// answer can come from its tables instead.

#include "support/http_client.hpp"
#include "support/loopback_clients.hpp"
#include "support/other_user.hpp"

#include "orvane_media/server/peer_owner.hpp"
#include "orvane_media/server/sock_diag_link.hpp"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::PeerOwners;
using orvane::SockDiagLink;
using orvane::test::without_proc;

std::string owner_text(std::optional<uid_t> owner)
{
    return owner ? std::to_string(*owner) : "none";
}

// The owner of the client end of the accepted connection `fd`, asked of
// `owners`.
std::optional<uid_t> owner_on(PeerOwners& owners, int fd)
{
    auto ends = orvane::connection_ends(fd);
    return ends ? owners.owner(*ends) : std::nullopt;
}

// Connections to one listener, accepted in the order given, each from a
// client process of its own user.
class Clients {
public:
    struct Client {
        uid_t uid;
        bool mapped;
    };
    explicit Clients(const std::vector<Client>& clients)
    {
        for (const auto& c : clients) {
            threads_.push_back(orvane::test::client_as(c.uid, listener_.port(), c.mapped));
            accepted_.push_back(listener_.accept_one());
            if (accepted_.back() < 0)
                throw std::runtime_error("accept failed");
        }
    }
    ~Clients()
    {
        for (int fd : accepted_)
            close(fd);
        for (auto& thread : threads_)
            thread.join();
    }
    int accepted(std::size_t i) const { return accepted_.at(i); }
    // Look-ups as the engine listening there makes them.
    PeerOwners owners() const { return PeerOwners(orvane::connection_ends(accepted_.at(0))->local); }

private:
    orvane::test::Listener listener_;
    std::vector<std::thread> threads_;
    std::vector<int> accepted_;
};

// The request that names the client end of the accepted connection `fd`.
inet_diag_req_v2 client_end(int fd)
{
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    size = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = peer.sin_port;
    request.id.idiag_dport = local.sin_port;
    request.id.idiag_src[0] = peer.sin_addr.s_addr;
    request.id.idiag_dst[0] = local.sin_addr.s_addr;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// Asks on `link` about `fd`'s client end as request number `sequence` and
// reads nothing, as a look-up whose wait ran out would.
bool leave_answer(const SockDiagLink& link, int fd, std::uint32_t sequence)
{
    const orvane::DiagRequest message = orvane::diag_request(client_end(fd), sequence);
    return send(link.fd(), &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message);
}

class KeptSockDiagLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "another user and a /proc of its own need root";
    }
    const uid_t own_ = geteuid();
    const uid_t stranger_ = orvane::test::unused_uid();
};

// One thread, one kept socket, connections of both users in turn, three
// times over.
TEST_F(KeptSockDiagLinks, OneThreadChecksManyConnectionsInTurn)
{
    const std::vector<Clients::Client> clients = {
        {own_, false}, {stranger_, false}, {stranger_, true}, {own_, true}, {stranger_, false}, {own_, false},
    };
    Clients connections(clients);
    std::string expected;
    for (int round = 0; round < 3; ++round)
        for (const auto& c : clients)
            expected += std::to_string(c.uid) + " ";
    EXPECT_EQ(without_proc([&] {
                  PeerOwners owners = connections.owners();
                  std::string seen;
                  for (int round = 0; round < 3; ++round)
                      for (std::size_t i = 0; i < clients.size(); ++i)
                          seen += owner_text(owner_on(owners, connections.accepted(i))) + " ";
                  return seen;
              }),
              expected);
}

// An answer left unread on a kept socket never answers the next look-up,
// whichever user each connection belongs to.
TEST_F(KeptSockDiagLinks, ALateAnswerIsNotTakenForTheNextOne)
{
    struct Case {
        const char* name;
        uid_t left_about;
        uid_t looked_up;
    };
    const Case cases[] = {
        {"left about the user's own client, then another user's looked up", own_, stranger_},
        {"left about another user's client, then the user's own looked up", stranger_, own_},
    };
    for (const auto& c : cases) {
        Clients connections({{c.left_about, false}, {c.looked_up, false}});
        EXPECT_EQ(without_proc([&] {
                      auto link = SockDiagLink::open();
                      if (!link)
                          return std::string("no socket");
                      auto uid_of = [&](std::size_t i) {
                          auto found = link->exact(client_end(connections.accepted(i)));
                          return found ? std::to_string(found->idiag_uid) : std::string("none");
                      };
                      std::string seen = uid_of(0);
                      if (!leave_answer(*link, connections.accepted(0), 1))
                          return std::string("no request left");
                      for (std::size_t i : {1, 0})
                          seen += " " + uid_of(i);
                      return seen;
                  }),
                  std::to_string(c.left_about) + " " + std::to_string(c.looked_up) + " " + std::to_string(c.left_about))
            << c.name;
    }
}

// A kept socket that fails refuses the look-up it was asked for and gives
// way; the next look-up opens another.
TEST_F(KeptSockDiagLinks, ABrokenSocketGivesWayToANewOne)
{
    Clients connections({{stranger_, false}});
    EXPECT_EQ(without_proc([&] {
                  PeerOwners owners = connections.owners();
                  std::string seen = owner_text(owner_on(owners, connections.accepted(0)));
                  if (orvane::test::replace_netlink_sockets() != 1)
                      return std::string("no socket put in its place");
                  for (int i = 0; i < 2; ++i)
                      seen += " " + owner_text(owner_on(owners, connections.accepted(0)));
                  return seen;
              }),
              std::to_string(stranger_) + " none " + std::to_string(stranger_));
}

}  // namespace
