// Another account floods the engine's port from one process while the
// engine's own user asks for /api/info every 50 ms. Each flood resets its
// connections at once, closes them at once, or holds them open after asking
// for the page. The owner is answered every time and quickly, the other
// account gets nothing, and no flood gives the engine threads or memory to
// keep.

#include "support/connection_flood.hpp"
#include "support/other_account.hpp"
#include "support/running_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;
using orvane::test::thread_count;

constexpr auto kFlood = 5s;
constexpr auto kPeriod = 50ms;
constexpr auto kBound = Milliseconds(50);
// The owner's own connection threads, one at a time, and one still ending.
constexpr int kOwnersThreads = 2;
// What those may add to the engine's address space, with room to spare.
constexpr long kOwnersKiB = 32 << 10;

// The owner's requests during one flood.
struct OwnerFigures {
    std::vector<Milliseconds> answered;  // the time of each answer, sorted
    int failed = 0;
    int peak_threads = 0;
    long peak_kib = 0;  // of address space

    // Nearest rank.
    Milliseconds percentile(double p) const
    {
        if (answered.empty())
            return Milliseconds::max();
        const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(answered.size())));
        return answered[std::max<std::size_t>(rank, 1) - 1];
    }
};

class ForeignFloods : public orvane::test::RunningEngine {
protected:
    // Asks every kPeriod while `flood` runs, and watches the engine's threads.
    OwnerFigures owner_during(orvane::test::ConnectionFlood& flood)
    {
        OwnerFigures figures;
        const std::string request = host_request("Host: 127.0.0.1:" + std::to_string(port_) + "\r\n");
        for (auto next = std::chrono::steady_clock::now(); flood.running();) {
            const auto start = std::chrono::steady_clock::now();
            const orvane::test::Response info = send(request);
            const Milliseconds took = std::chrono::steady_clock::now() - start;
            if (info.status == 200 && info.body.find("\"studio_contract_version\"") != std::string::npos)
                figures.answered.push_back(took);
            else
                ++figures.failed;
            figures.peak_threads = std::max(figures.peak_threads, thread_count(engine().pid()));
            figures.peak_kib = std::max(figures.peak_kib, orvane::test::status_number(engine().pid(), "VmSize"));
            next = std::max(next + kPeriod, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
        std::sort(figures.answered.begin(), figures.answered.end());
        return figures;
    }

    // The engine's threads once they are back to `idle`, or as many as are
    // left after a few seconds.
    int threads_after(int idle)
    {
        int threads = thread_count(engine().pid());
        for (int i = 0; i < 100 && threads > idle; ++i) {
            std::this_thread::sleep_for(50ms);
            threads = thread_count(engine().pid());
        }
        return threads;
    }
};

TEST_F(ForeignFloods, CostTheOwnerNothing)
{
    if (const std::string why = orvane::test::OtherAccount::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const uid_t stranger = orvane::test::unused_uid();
    ASSERT_EQ(get("/api/info", token_header()).status, 200);
    const int idle = threads_after(1);
    const long idle_kib = orvane::test::status_number(engine().pid(), "VmSize");
    const int asked_at_least = static_cast<int>(kFlood / (2 * kPeriod));
    for (const char* kind : {"reset", "close", "hold"}) {
        orvane::test::ConnectionFlood flood(stranger, port_, kind, kFlood);
        const OwnerFigures owner = owner_during(flood);
        const auto theirs = flood.report();

        EXPECT_GT(theirs.made, 1000) << kind << ": " << theirs.text;
        EXPECT_EQ(theirs.bytes, 0) << kind << ": the other account was answered";
        EXPECT_EQ(owner.failed, 0) << kind;
        EXPECT_GE(static_cast<int>(owner.answered.size()), asked_at_least) << kind;
        EXPECT_LE(owner.percentile(99).count(), kBound.count()) << kind;
        EXPECT_LE(owner.peak_threads, idle + kOwnersThreads) << kind;
        EXPECT_LE(owner.peak_kib, idle_kib + kOwnersKiB) << kind;
        const int after = threads_after(idle);
        EXPECT_LE(after, idle) << kind;
        std::cout << "[ figures  ] " << kind << " flood: " << theirs.made << " connections, owner "
                  << owner.answered.size() << " answers, " << owner.failed << " failed, p50 "
                  << owner.percentile(50).count() << " ms, p99 " << owner.percentile(99).count()
                  << " ms, engine threads " << idle << " idle, " << owner.peak_threads << " at peak, " << after
                  << " after, address space " << idle_kib / 1024 << " MiB idle, " << owner.peak_kib / 1024
                  << " MiB at peak" << std::endl;
    }
}

}  // namespace
