// No failure of a route ends the engine, whatever its type: PUT and POST
// answer 400 with the general text, GET closes the connection, the server
// lock is free again and the next request is served.
#include "support/public_texts.hpp"
#include "support/server_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace orvane::test;
using orvane::Route;

// A label and a throw, installed as the hook that runs when a route begins.
struct Failure {
    const char* what;
    std::function<void()> raise;
};

struct Request {
    std::string method;
    std::string target;
    std::string body;
};

class RouteExceptions : public ::testing::Test {
protected:
    // Any method other than GET or POST goes as PUT.
    Response send(const Request& r)
    {
        if (r.method == "GET")
            return harness_.get(r.target);
        return r.method == "POST" ? harness_.post(r.target, r.body) : harness_.put(r.target, r.body);
    }

    // Whether another thread can take the server lock now.
    bool lock_is_free()
    {
        // The lock is tried from a new thread and released at once, so the check leaves it as it
        // found it.
        bool free = false;
        std::thread([&] {
            free = harness_.server().lock.try_lock();
            if (free)
                harness_.server().lock.unlock();
        }).join();
        return free;
    }

    ServerHarness harness_;
};

TEST_F(RouteExceptions, AnyFailureOfARouteLeavesTheEngineServing)
{
    // An exception that is not derived from std::exception is included, to cover a catch-all.
    const Failure failures[] = {
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"a standard error", [] { throw std::logic_error("x"); }},
        {"no standard exception at all", [] { throw 42; }},
    };
    const Request requests[] = {
        {"GET", "/", ""},
        {"GET", "/api/info", ""},
        {"GET", "/api/jobs/0123456789abcdef0123456789abcdef", ""},
        {"GET", "/files/0123456789abcdef0123456789abcdef/0/inline", ""},
        {"PUT", "/api/import?name=a.png", "abc"},
        {"POST", "/api/clear", "{}"},
        {"POST", "/api/sources", R"({"paths": []})"},
        {"POST", "/api/sources/remove", R"({"ids": []})"},
        {"POST", "/api/jobs", "{}"},
        {"POST", "/api/jobs/0123456789abcdef0123456789abcdef/cancel", "{}"},
    };
    for (const auto& failure : failures)
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(failure.what) + ", " + request.method + " " + request.target);
            // The hook throws before any route does its work, so every route is tried with every
            // failure.
            harness_.server().route_begins = [&](Route) { failure.raise(); };
            const Response r = send(request);
            if (request.method == "GET") {
                // A GET must get no bytes at all back.
                EXPECT_TRUE(r.raw.empty()) << r.raw;
            } else {
                EXPECT_EQ(r.status, 400);
                EXPECT_EQ(r.body, kGeneral);
            }
            EXPECT_TRUE(lock_is_free());
            // The hook is cleared before the probe, so the 200 shows that normal serving resumed.
            harness_.server().route_begins = nullptr;
            EXPECT_EQ(harness_.get("/api/info").status, 200);
        }
}

}  // namespace
