// Only the engine's own user is served. Another account of the machine
// reaches the loopback port too; its connections are closed before a byte of
// them is read, whatever they ask, and engines of two users serve each their
// own.

#include "support/engine_with_jobs.hpp"
#include "support/loopback_clients.hpp"
#include "support/other_user.hpp"
#include "support/server_harness.hpp"

#include "orvane_media/server/peer_owner.hpp"
#include "orvane_media/server/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::Json;
using orvane::test::client_as;
using orvane::test::Listener;
using orvane::test::Response;

std::string owner_text(int fd)
{
    auto owner = orvane::test::owner_of_accepted(fd);
    return owner ? std::to_string(*owner) : "none";
}

// The owner of each kind of client, from the socket diagnostics and from
// /proc alone.
TEST(PeerOwner, NamesTheUserOfTheClientEnd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    const uid_t stranger = orvane::test::unused_uid();
    const std::string own = std::to_string(geteuid());
    struct Case {
        const char* name;
        uid_t client;
        bool mapped;
        std::string owner;
    };
    const Case cases[] = {
        {"own IPv4 client", geteuid(), false, own},
        {"another user's IPv4 client", stranger, false, std::to_string(stranger)},
        {"another user's IPv6 client on a mapped address", stranger, true, std::to_string(stranger)},
    };
    Listener listener;
    for (const auto& c : cases) {
        std::thread client = client_as(c.client, listener.port(), c.mapped);
        int accepted = listener.accept_one();
        ASSERT_GE(accepted, 0) << c.name;
        EXPECT_EQ(owner_text(accepted), c.owner) << c.name;
        EXPECT_EQ(
            orvane::test::in_child([&] { return orvane::test::forbid_netlink() ? owner_text(accepted) : "no filter"; }),
            c.owner)
            << c.name << ", from /proc";
        close(accepted);
        client.join();
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(owner_text(pair[0]), "none") << "no TCP connection";
    close(pair[0]);
    close(pair[1]);
}

// The line of /proc/net/tcp, as the kernel writes it, for a connection
// from `self` to `other` owned by `uid` through the socket `inode`.
std::string tcp_line(const sockaddr_in& self, const sockaddr_in& other, uid_t uid, unsigned long inode)
{
    char line[160];
    std::snprintf(line, sizeof line, "   0: %08X:%04X %08X:%04X 01 00000000:00000000 00:00000000 00000000 %5u 0 %lu\n",
                  self.sin_addr.s_addr, ntohs(self.sin_port), other.sin_addr.s_addr, ntohs(other.sin_port), uid, inode);
    return line;
}

// The ends of a connection to `listener` whose client has ended it: with a
// reset, or with an ordinary close, which leaves its socket waiting for the
// end of `accepted`, owned by root as far as the kernel says.
orvane::ConnectionEnds ended_client(const Listener& listener, bool reset, int& accepted)
{
    int client = orvane::test::open_connection(listener.port());
    accepted = listener.accept_one();
    orvane::ConnectionEnds ends;
    socklen_t size = sizeof ends.local;
    getsockname(accepted, reinterpret_cast<sockaddr*>(&ends.local), &size);
    size = sizeof ends.peer;
    getsockname(client, reinterpret_cast<sockaddr*>(&ends.peer), &size);
    const linger abort{1, 0};
    if (reset)
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(client);
    return ends;
}

// Where the kernel has socket diagnostics, they alone answer, once per
// connection: a client that ended its connection before its look-up is
// nobody's, and diagnostics that fail later answer nothing, though /proc
// names the engine's own user or another one. Only a kernel without them
// from the start is read in /proc.
TEST(PeerOwner, ProcAnswersOnlyWhereTheKernelHasNoDiagnostics)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a /proc of its own needs root";
    const uid_t own = geteuid(), stranger = orvane::test::unused_uid();
    Listener listener;
    int staying = orvane::test::open_connection(listener.port());
    int accepted = listener.accept_one();
    const auto staying_ends = orvane::connection_ends(accepted);
    ASSERT_TRUE(staying_ends);
    int reset_accepted, closed_accepted;
    const auto reset = ended_client(listener, true, reset_accepted);
    const auto closed = ended_client(listener, false, closed_accepted);
    const std::string table =
        std::string("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n")
        + tcp_line(reset.peer, reset.local, own, 1) + tcp_line(closed.peer, closed.local, 0, 0)
        + tcp_line(staying_ends->peer, staying_ends->local, stranger, 2);

    struct Case {
        const char* name;
        bool netlink_before;  // whether the kernel had diagnostics when the look-ups began
        bool netlink_after;   // whether they still answer at the look-ups
        std::string expected;
    };
    const Case cases[] = {
        {"a kernel with diagnostics", true, true,
         "diagnostics, reset none, closed none, staying " + std::to_string(own)},
        {"diagnostics that failed since", true, false, "diagnostics, reset none, closed none, staying none"},
        {"a kernel without them", false, false,
         "/proc, reset " + std::to_string(own) + ", closed none, staying " + std::to_string(stranger)},
    };
    auto seen = [&](const Case& c) {
        std::filesystem::create_directory("/proc/net");
        std::ofstream("/proc/net/tcp") << table;
        std::ofstream("/proc/net/tcp6") << "  sl  local_address\n";
        if (!c.netlink_before && !orvane::test::forbid_netlink())
            return std::string("no filter");
        orvane::PeerOwners owners(staying_ends->local);
        if (c.netlink_before && !c.netlink_after
            && !(orvane::test::forbid_netlink() && orvane::test::replace_netlink_sockets() > 0))
            return std::string("diagnostics not broken");
        auto text = [&](const orvane::ConnectionEnds& ends) {
            auto owner = owners.owner(ends);
            return owner ? std::to_string(*owner) : "none";
        };
        return std::string(owners.diagnostics() ? "diagnostics" : "/proc") + ", reset " + text(reset) + ", closed "
               + text(closed) + ", staying " + text(*staying_ends);
    };
    for (const auto& c : cases) {
        const std::string owners = orvane::test::without_proc([&] { return seen(c); });
        EXPECT_EQ(owners, c.expected) << c.name;
    }
    for (int fd : {accepted, staying, reset_accepted, closed_accepted})
        close(fd);
}

// An engine whose look-up of the client's owner fails serves nobody; with
// the real look-up the same connection is served.
TEST(PeerOwner, EngineWhoseLookupFailsRefuses)
{
    orvane::test::ServerHarness harness;
    const auto real = harness.server().peer_owner;
    struct Case {
        const char* name;
        std::function<std::optional<uid_t>(const orvane::ConnectionEnds&)> lookup;
        int status;
    };
    const Case cases[] = {
        {"look-up that fails", [](const orvane::ConnectionEnds&) -> std::optional<uid_t> { return std::nullopt; }, 0},
        {"look-up that throws", [](const orvane::ConnectionEnds&) -> std::optional<uid_t> { throw std::bad_alloc(); },
         0},
        {"the real look-up", real, 200},
    };
    Listener listener;
    for (const auto& c : cases) {
        harness.server().peer_owner = c.lookup;
        int client = orvane::test::open_connection(listener.port());
        int accepted = listener.accept_one();
        ASSERT_GE(accepted, 0) << c.name;
        const auto ends = orvane::connection_ends(accepted);
        ASSERT_TRUE(ends) << c.name;
        orvane::admit(harness.shared_server(), accepted, *ends);
        orvane::test::send_all(client, orvane::test::request_text("GET", "/", harness.server().port()));
        shutdown(client, SHUT_WR);
        Response answer = orvane::test::read_response(client);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(answer.raw, "") << c.name;
        }
    }
}

class OwnUser : public orvane::test::EngineWithJobs {
protected:
    void SetUp() override
    {
        EngineWithJobs::SetUp();
        picture_ = files_ / "photo.png";
        job_ = start_job(job_request({register_picture("photo.png")}, Json{{"count", 1}}));
        Json done = finished(job_);
        ASSERT_EQ(done["results"].size(), 1U) << done;
        result_ = orvane::test::read_file(done["output_directory"].get<std::string>() + "/"
                                          + done["results"][0]["file"].get<std::string>());
    }
    std::string with_token(const std::string& method, const std::string& target, const std::string& body = "")
    {
        std::string length = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return orvane::test::request_text(method, target, port_, token_header() + length, body);
    }
    std::string page() const
    {
        std::string page =
            orvane::test::read_file(fs::path(ORVANE_MEDIA_BIN).parent_path() / "orvane_media" / "ui.html");
        for (auto at = page.find("__TOKEN__"); at != std::string::npos; at = page.find("__TOKEN__", at))
            page.replace(at, 9, token_);
        return page;
    }

    fs::path picture_;
    std::string job_;
    std::string result_;
};

TEST_F(OwnUser, AnotherUserGetsNothingOnAnyRoute)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    const uid_t stranger = orvane::test::unused_uid();
    const Json sources = Json{{"paths", {picture_.string()}}};
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;  // empty: not compared
    };
    const std::vector<Case> cases = {
        {"the page", orvane::test::request_text("GET", "/", port_), 200, page()},
        {"/api/info with the token", with_token("GET", "/api/info"), 200, ""},
        {"a POST", with_token("POST", "/api/sources", sources.dump()), 200, ""},
        {"an upload", with_token("PUT", "/api/import?name=copie.png", result_), 201, ""},
        {"a result file", with_token("GET", "/files/" + job_ + "/0/view"), 200, result_},
    };
    const Json before = get_json("/api/info");
    for (const auto& c : cases) {
        Response theirs = orvane::test::send_as(stranger, port_, c.request);
        EXPECT_EQ(theirs.raw, "") << c.name;
    }
    EXPECT_EQ(get_json("/api/info"), before) << "another user's requests changed the engine";
    EXPECT_TRUE(fs::is_empty(upload_folder())) << "another user's upload was kept";

    for (const auto& c : cases) {
        Response ours = send(c.request);
        EXPECT_EQ(ours.status, c.status) << c.name << "\n" << ours.raw.substr(0, 400);
        if (!c.body.empty()) {
            EXPECT_TRUE(ours.body == c.body) << c.name;
        }
    }
}

using OwnersConnections = orvane::test::RunningEngine;

// The engine's own user's connections end in order, though the engine would
// reset any other: a client that reads its page long after the engine has
// closed, through a receive buffer far smaller than the page, gets all of it.
TEST_F(OwnersConnections, EndInOrderForASlowReader)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_port = htons(static_cast<std::uint16_t>(port_));
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&engine), sizeof engine), 0);
    ASSERT_TRUE(orvane::test::send_all(fd, orvane::test::request_text("GET", "/", port_)));
    shutdown(fd, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Response page = orvane::test::read_response(fd);
    ASSERT_EQ(page.status, 200);
    EXPECT_GT(page.body.size(), 10u * small);
    EXPECT_EQ(std::to_string(page.body.size()), page.header("content-length"));
}

using TwoUsers = orvane::test::RunningEngine;

// One engine run by another user beside this one: each serves its own user
// and closes on the other.
TEST_F(TwoUsers, EachEngineServesItsOwnUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    const uid_t stranger = orvane::test::unused_uid();
    const std::string id = std::to_string(stranger);
    orvane::test::ScratchFolder theirs_tmp;
    fs::permissions(theirs_tmp.path(), fs::perms::owner_all);
    ASSERT_EQ(chown(theirs_tmp.path().c_str(), stranger, stranger), 0);
    orvane::test::EngineProcess theirs(
        {"--reuid=" + id, "--regid=" + id, "--clear-groups", ORVANE_MEDIA_BIN, "ui", "--no-open", "--port", "0"},
        {{"TMPDIR", theirs_tmp.path().string()}, {"HOME", theirs_tmp.path().string()}}, "/usr/bin/setpriv");
    auto their_port = theirs.wait_for_port();
    ASSERT_TRUE(their_port) << theirs.stderr_text();

    auto page_of = [](int port) { return orvane::test::request_text("GET", "/", port); };
    EXPECT_EQ(send(page_of(port_)).status, 200);
    EXPECT_EQ(orvane::test::send_as(stranger, *their_port, page_of(*their_port)).status, 200);
    EXPECT_EQ(orvane::test::send_raw(*their_port, page_of(*their_port)).raw, "");
    EXPECT_EQ(orvane::test::send_as(stranger, port_, page_of(port_)).raw, "");
}

// The engine's answer to a client of `uid` on an IPv6 socket through the
// mapped form of 127.0.0.1.
Response send_mapped_as(uid_t uid, int port, const std::string& request)
{
    return orvane::test::parse_response(orvane::test::as_user(uid, [&] {
        int fd = orvane::test::connect_mapped(port);
        orvane::test::send_all(fd, request);
        return orvane::test::read_response(fd).raw;
    }));
}

using DualStackClients = orvane::test::RunningEngine;

// A dual-stack client is checked as any other: served for the engine's user
// only.
TEST_F(DualStackClients, AreServedOnlyForTheEnginesUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    const std::string page = orvane::test::request_text("GET", "/", port_);
    EXPECT_EQ(send_mapped_as(geteuid(), port_, page).status, 200) << "the engine's user";
    EXPECT_EQ(send_mapped_as(orvane::test::unused_uid(), port_, page).raw, "") << "another user";
}

}  // namespace
