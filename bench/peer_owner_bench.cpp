// What the check of a connection's owner costs, piece by piece: the look-up
// as the engine makes it (both ends known from accept, a kept diagnostics
// socket), the same from 16 threads at once as under 16 connections, the
// same on a socket opened for it and on ends read from the socket (as every
// look-up once was), and the opening and the reading of the ends alone.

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
    static Connection connection;
    static orvane::SockDiagLinks links;
    for (auto _ : state) {
        if (orvane::loopback_peer_owner(connection.ends(), links) != own_user)
            state.SkipWithError("wrong owner");
    }
}
BENCHMARK(lookup_as_the_engine_does)->Threads(1)->Threads(16)->UseRealTime();

void lookup_on_a_new_socket_and_read_ends(benchmark::State& state)
{
    Connection connection;
    for (auto _ : state) {
        orvane::SockDiagLinks links;
        auto ends = orvane::connection_ends(connection.accepted());
        if (!ends || orvane::loopback_peer_owner(*ends, links) != own_user)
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
