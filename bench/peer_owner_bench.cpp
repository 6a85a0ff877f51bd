// What the check of a connection's owner costs, piece by piece: the look-up
// as the engine's accepting thread makes it (both ends known from accept, a
// kept diagnostics socket), the same for a client that reset before it (the
// refusal of a flood's connection), the same on a socket opened and tried
// for it and on ends read from the socket, and the opening and the reading
// of the ends alone.

#include "orvane_media/server/peer_owner.hpp"
#include "orvane_media/server/sock_diag_link.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

const uid_t own_user = ::geteuid();

// An accepted loopback connection whose client is this process.
class Connection {
public:
    Connection()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no listener");
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&address), size) != 0)
            throw std::runtime_error("no connection");
        accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        auto ends = orvane::connection_ends(accepted_);
        if (!ends)
            throw std::runtime_error("no ends");
        ends_ = *ends;
    }
    ~Connection()
    {
        ::close(accepted_);
        ::close(client_);
        ::close(listener_);
    }
    int accepted() const { return accepted_; }
    const orvane::ConnectionEnds& ends() const { return ends_; }

private:
    int listener_ = -1, client_ = -1, accepted_ = -1;
    orvane::ConnectionEnds ends_;
};

void lookup_as_the_engine_does(benchmark::State& state)
{
    Connection connection;
    orvane::PeerOwners owners(connection.ends().local);
    for (auto _ : state) {
        if (owners.owner(connection.ends()) != own_user)
            state.SkipWithError("wrong owner");
    }
}
BENCHMARK(lookup_as_the_engine_does);

void lookup_of_a_client_gone(benchmark::State& state)
{
    Connection connection;
    orvane::ConnectionEnds gone = connection.ends();
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof gone.peer;
    if (::bind(client, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0
        || ::getsockname(client, reinterpret_cast<sockaddr*>(&gone.peer), &size) != 0)
        throw std::runtime_error("no client");
    ::close(client);
    orvane::PeerOwners owners(gone.local);
    for (auto _ : state) {
        if (owners.owner(gone))
            state.SkipWithError("an owner for a client gone");
    }
}
BENCHMARK(lookup_of_a_client_gone);

void lookup_on_a_new_socket_and_read_ends(benchmark::State& state)
{
    Connection connection;
    for (auto _ : state) {
        auto ends = orvane::connection_ends(connection.accepted());
        if (!ends || orvane::PeerOwners(ends->local).owner(*ends) != own_user)
            state.SkipWithError("wrong owner");
    }
}
BENCHMARK(lookup_on_a_new_socket_and_read_ends);

void open_and_close_socket(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane::SockDiagLink::open());
}
BENCHMARK(open_and_close_socket);

void read_the_ends(benchmark::State& state)
{
    Connection connection;
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane::connection_ends(connection.accepted()));
}
BENCHMARK(read_the_ends);

}  // namespace

BENCHMARK_MAIN();
