// A flood of loopback connections to one port from one process, for a
// bounded time and count: each connection reset at once, closed at once, or
// held open after asking for the page. Prints how many connections it made,
// how many could not be made, and how many bytes came back on them.
//
//   connection_flood PORT reset|close|hold SECONDS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

enum class Mode { reset, close, hold };

constexpr long kMaxConnections = 5'000'000;
// Held connections at most; the oldest makes way for the next.
constexpr std::size_t kMaxHeld = 2000;

struct Tally {
    long made = 0;
    long failed = 0;
    long bytes = 0;
};

int connect_to(const sockaddr_in& address)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whatever came on `fd` by now, then its close.
void collect_and_close(int fd, Tally& tally)
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        tally.bytes += n;
    ::close(fd);
}

void reset(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: connection_flood PORT reset|close|hold SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string mode_name = argv[2];
    const Mode mode = mode_name == "reset" ? Mode::reset : mode_name == "close" ? Mode::close : Mode::hold;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[3]));

    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string page = "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

    Tally tally;
    std::deque<int> held;
    while (tally.made + tally.failed < kMaxConnections && std::chrono::steady_clock::now() < end) {
        const int fd = connect_to(address);
        if (fd < 0) {
            ++tally.failed;
            continue;
        }
        ++tally.made;
        switch (mode) {
        case Mode::reset: reset(fd); break;
        case Mode::close: ::close(fd); break;
        case Mode::hold:
            ::send(fd, page.data(), page.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            held.push_back(fd);
            if (held.size() > kMaxHeld) {
                collect_and_close(held.front(), tally);
                held.pop_front();
            }
            break;
        }
    }
    for (int fd : held)
        collect_and_close(fd, tally);
    std::printf("connections %ld failed %ld bytes %ld\n", tally.made, tally.failed, tally.bytes);
    return 0;
}
