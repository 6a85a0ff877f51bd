// Connections that never finish their request head, on the running engine.
#include "support/running_engine.hpp"

#include "orvane_media/server/http_layer.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvane::test::open_connection;
using orvane::test::send_all;
using orvane::test::thread_count;

constexpr int kIdle = 1000;

void raise_own_file_limit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Whether the engine has closed `fd` (end of stream, nothing sent before).
// `wait` 0 only looks.
bool closed_by_engine(int fd, std::chrono::milliseconds wait, std::string& received)
{
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0)
        return false;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        received.append(buf, static_cast<std::size_t>(n));
    return n == 0 || (n < 0 && errno != EAGAIN);
}

class IdleConnections : public orvane::test::RunningEngine {
protected:
    void SetUp() override
    {
        raise_own_file_limit();
        RunningEngine::SetUp();
    }
};

TEST_F(IdleConnections, NeitherPinTheEngineNorStayOpen)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kIdle + 100)
        GTEST_SKIP() << "this process may not open " << kIdle << " connections";

    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i)
        idle.push_back(open_connection(port_));
    // A client that keeps sending its head, one byte a second, and never ends it.
    int trickler = open_connection(port_);
    ASSERT_TRUE(send_all(trickler, "GET /api/info HTTP/1.0\r\nX-Slow: "));
    std::atomic<bool> stop_trickle{false};
    std::thread trickle([&] {
        while (!stop_trickle && send_all(trickler, "a"))
            std::this_thread::sleep_for(1s);
    });
    auto opened = std::chrono::steady_clock::now();

    // Every idle connection got its own thread, and the engine still answers.
    for (int i = 0; i < 100 && thread_count(engine().pid()) < kIdle; ++i)
        std::this_thread::sleep_for(50ms);
    int busy_threads = thread_count(engine().pid());
    EXPECT_GE(busy_threads, kIdle);
    for (int i = 0; i < 20; ++i) {
        orvane::test::Response info = get("/api/info", token_header());
        ASSERT_EQ(info.status, 200) << i;
    }
    EXPECT_EQ(get("/").status, 200);
    // Those answers came while the idle connections were still open.
    std::string received;
    int closed_early = 0;
    for (int fd : idle)
        closed_early += closed_by_engine(fd, 0ms, received);
    EXPECT_EQ(closed_early, 0);

    // Once the head's time is up every one is closed without a word, the
    // trickler too: the time-out counts from the connection, not per byte.
    auto deadline = opened + orvane::http::kHeadTimeout + 15s;
    int closed = 0;
    for (int fd : idle) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        closed += closed_by_engine(fd, std::max(left, 0ms), received);
        close(fd);
    }
    EXPECT_EQ(closed, kIdle);
    EXPECT_EQ(received, "");
    std::string trickler_received;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    EXPECT_TRUE(closed_by_engine(trickler, std::max(left, 0ms), trickler_received));
    EXPECT_EQ(trickler_received, "");
    stop_trickle = true;
    trickle.join();
    close(trickler);

    // Their threads are gone and the engine serves as before.
    int threads = busy_threads;
    for (int i = 0; i < 100 && threads >= 50; ++i) {
        std::this_thread::sleep_for(50ms);
        threads = thread_count(engine().pid());
    }
    EXPECT_LT(threads, 50);
    EXPECT_EQ(get("/api/info", token_header()).status, 200);
    std::cout << "[ figures  ] " << busy_threads << " engine threads with " << kIdle + 1 << " idle connections, "
              << threads << " after their time-out" << std::endl;
}

}  // namespace
