// What the check of a connection's owner costs, piece by piece: the whole
// look-up on a kept diagnostics socket beside the same on a socket opened
// for it (as every look-up once did), the opening alone, and the kept look-up
// from 16 threads at once, as under 16 connections.

#include "orvane_media/engine/peer_owner.hpp"
#include "orvane_media/engine/sock_diag_link.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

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
    }
    ~Connection()
    {
        ::close(accepted_);
        ::close(client_);
        ::close(listener_);
    }
    int accepted() const { return accepted_; }

private:
    int listener_ = -1, client_ = -1, accepted_ = -1;
};

void lookup_on_kept_socket(benchmark::State& state)
{
    static Connection connection;
    static orvane::SockDiagLinks links;
    for (auto _ : state) {
        if (orvane::loopback_peer_owner(connection.accepted(), links) != ::geteuid())
            state.SkipWithError("wrong owner");
    }
}
BENCHMARK(lookup_on_kept_socket)->Threads(1)->Threads(16)->UseRealTime();

void lookup_on_new_socket(benchmark::State& state)
{
    Connection connection;
    for (auto _ : state) {
        orvane::SockDiagLinks links;
        if (orvane::loopback_peer_owner(connection.accepted(), links) != ::geteuid())
            state.SkipWithError("wrong owner");
    }
}
BENCHMARK(lookup_on_new_socket);

void open_and_close_socket(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane::SockDiagLink::open());
}
BENCHMARK(open_and_close_socket);

}  // namespace

BENCHMARK_MAIN();
