// The diagnostics sockets kept from one owner look-up to the next. Each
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

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::SockDiagLink;
using orvane::SockDiagLinks;

// `work` in a child process whose /proc is an empty folder.
std::string without_proc(const std::function<std::string()>& work)
{
    return orvane::test::in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("no /proc of its own");
        return work();
    });
}

std::string owner_text(std::optional<uid_t> owner)
{
    return owner ? std::to_string(*owner) : "none";
}

// The owner of the client end of the accepted connection `fd`, asked on
// `links`.
std::optional<uid_t> owner_on(SockDiagLinks& links, int fd)
{
    auto ends = orvane::connection_ends(fd);
    return ends ? orvane::loopback_peer_owner(*ends, links) : std::nullopt;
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

// One thread, the process's own kept sockets, connections of both users in
// turn, three times over.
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
                  std::string seen;
                  for (int round = 0; round < 3; ++round)
                      for (std::size_t i = 0; i < clients.size(); ++i)
                          seen += owner_text(orvane::test::owner_of_accepted(connections.accepted(i))) + " ";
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
                      SockDiagLinks links;
                      std::string seen = owner_text(owner_on(links, connections.accepted(0)));
                      auto link = links.take();
                      if (!link || !leave_answer(*link, connections.accepted(0), 1))
                          return std::string("no request left");
                      links.give_back(std::move(*link));
                      for (std::size_t i : {1, 0})
                          seen += " " + owner_text(owner_on(links, connections.accepted(i)));
                      return seen;
                  }),
                  std::to_string(c.left_about) + " " + std::to_string(c.looked_up) + " "
                      + std::to_string(c.left_about))
            << c.name;
    }
}

// A kept socket that fails refuses the look-up it was taken for and is not
// kept; the next look-up opens another.
TEST_F(KeptSockDiagLinks, ABrokenSocketGivesWayToANewOne)
{
    Clients connections({{stranger_, false}});
    EXPECT_EQ(without_proc([&] {
                  SockDiagLinks links;
                  std::string seen = owner_text(owner_on(links, connections.accepted(0)));
                  auto link = links.take();
                  // Another kind of socket in its place: every send on it fails.
                  int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                  if (!link || other < 0 || dup3(other, link->fd(), O_CLOEXEC) < 0)
                      return std::string("no socket put in its place");
                  close(other);
                  links.give_back(std::move(*link));
                  for (int i = 0; i < 2; ++i)
                      seen += " " + owner_text(owner_on(links, connections.accepted(0)));
                  return seen;
              }),
              std::to_string(stranger_) + " none " + std::to_string(stranger_));
}

// Threads that share the kept sockets, each asking about a connection of its
// own again and again, each get the kernel's record of their own.
TEST(KeptSockDiagLinksShared, ThreadsEachGetTheirOwnRecord)
{
    orvane::test::Listener listener;
    std::vector<int> clients, accepted;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(orvane::test::open_connection(listener.port()));
        accepted.push_back(listener.accept_one());
        ASSERT_GE(accepted.back(), 0);
    }
    SockDiagLinks links;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int fd : accepted)
        threads.emplace_back([&, fd] {
            const auto request = client_end(fd);
            for (int i = 0; i < 100; ++i) {
                auto link = links.take();
                auto found = link ? link->exact(request) : std::nullopt;
                if (!found || found->id.idiag_sport != request.id.idiag_sport || found->idiag_uid != geteuid())
                    ++wrong;
                if (link)
                    links.give_back(std::move(*link));
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        close(accepted[i]);
        close(clients[i]);
    }
}

}  // namespace
