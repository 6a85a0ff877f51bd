// The running engine under wrk's load while a job runs.
#include "support/engine_with_jobs.hpp"

#include "orvane_media/server/connection_thread.hpp"
#include "orvane_media/engine/system/child_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using orvane::Json;

// Returns the first executable called `name` along the colon-separated PATH, or along /usr/bin
// alone when PATH is unset; an empty string means none was found.
std::string find_program(const std::string& name)
{
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    std::string folder;
    while (std::getline(path, folder, ':')) {
        std::string candidate = folder + "/" + name;
        // access with X_OK skips any file of that name this process may not run.
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// wrk at 64 connections for 30 s on one address.
class Wrk {
public:
    // Two wrk threads share 64 connections for 30 s, with a 10 s per-request timeout, and every
    // request carries the engine's token header.
    Wrk(const std::string& program, const std::string& url, const std::string& token)
        : child_(
            {program, "-t", "2", "-c", "64", "-d", "30s", "--timeout", "10s", "-H", "X-Orvane-Token: " + token, url})
    {
    }
    // Its whole report, once it has ended.
    std::string report()
    {
        // Reads standard output until end of file before waiting, so the exit status is collected
        // only once wrk has stopped writing.
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(child_.stdout_fd(), buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        status_ = child_.wait();
        return out;
    }
    int status() const { return status_; }

private:
    orvane::ChildProcess child_;
    // Stays -1 until report() has waited on the child.
    int status_ = -1;
};

class Load : public orvane::test::EngineWithJobs {};

// The engine's connection threads, by their name.
int connection_threads(pid_t pid)
{
    int count = 0;
    // Each entry of /proc/<pid>/task is one thread of the engine, and its comm file holds that
    // thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ended between the listing and the read yields no line and adds zero
        // instead of failing.
        count += std::getline(comm, name) && name == orvane::http::kConnectionThreadName;
    }
    return count;
}

// What is wrong with one answer, empty when it is whole and well-formed.
std::string fault_of(const orvane::test::Response& r, const std::string& id)
{
    // The checks run in order (status line, Content-Length against the real body size, JSON parse,
    // then shape), and only the first failure is returned.
    if (r.status_line != "HTTP/1.0 200 OK")
        return "status line " + r.status_line;
    if (r.header("content-length") != std::to_string(r.body.size()))
        return "Content-Length " + r.header("content-length") + " for " + std::to_string(r.body.size()) + " bytes";
    Json body;
    try {
        body = orvane::parse_json(r.body);
    } catch (const std::exception& e) {
        return std::string("body: ") + e.what();
    }
    // An empty id marks an /api/info answer, which must hold imports; otherwise a job snapshot
    // must carry that id and a duplicates field.
    bool whole = body.is_object()
                 && (id.empty() ? body.contains("imports") : body.value("id", "") == id && body.contains("duplicates"));
    return whole ? "" : "body " + r.body;
}

TEST_F(Load, WrkOnSnapshotsAndInfoWhileAJobRunsChangesNoOutput)
{
    std::string wrk = find_program("wrk");
    ASSERT_FALSE(wrk.empty()) << "wrk is needed (scripts/install-deps installs it)";
    // The same sources and settings, the variation included, give the same
    // recipes within one run of the engine.
    std::vector<std::string> sources{register_picture("large.png", "1600x1200"),
                                     register_picture("small.jpg", "640x480")};
    // Two sources at 12 variants each make 24 results, and the fixed variation lets the loaded run
    // be compared hash by hash with the quiet one.
    Json request = job_request(sources, Json{{"count", 12}, {"variation", "charge-1"}});

    auto quiet_start = std::chrono::steady_clock::now();
    // A first run with no load gives the reference hashes and the unloaded duration.
    Json quiet = finished(start_job(request));
    auto quiet_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quiet_start).count();
    ASSERT_EQ(quiet["status"], "completed") << quiet;
    auto expected = result_hashes(quiet);
    ASSERT_EQ(expected.size(), 24U);

    // The job's address is known only once it is made, so the snapshots'
    // load starts with it and the information's load just before.
    std::string base = "http://127.0.0.1:" + std::to_string(port_);
    Wrk on_info(wrk, base + "/api/info", token_);
    std::string id = start_job(request);
    Wrk on_job(wrk, base + "/api/jobs/" + id, token_);
    // Both reports block until wrk ends, so the job is waited on only after the 30 s of load.
    std::string job_report = on_job.report();
    std::string info_report = on_info.report();
    Json loaded = finished(id);

    // Each load must exit 0, report no socket errors and no non-2xx or 3xx answers, and count at
    // least one request; the rate is printed only when its line is found.
    for (const auto& [what, report, status] :
         {std::tuple{"snapshots", job_report, on_job.status()}, std::tuple{"info", info_report, on_info.status()}}) {
        EXPECT_EQ(status, 0) << what;
        EXPECT_EQ(report.find("Socket errors"), std::string::npos) << what << "\n" << report;
        EXPECT_EQ(report.find("Non-2xx or 3xx responses"), std::string::npos) << what << "\n" << report;
        std::smatch requests;
        ASSERT_TRUE(std::regex_search(report, requests, std::regex("(\\d+) requests in"))) << report;
        EXPECT_GT(std::stoll(requests[1]), 0) << what;
        std::smatch rate;
        if (std::regex_search(report, rate, std::regex("Requests/sec:\\s+([0-9.]+)")))
            std::cout << "[ figures  ] " << what << ": " << requests[1] << " requests, " << rate[1] << " requests/s"
                      << std::endl;
    }
    ASSERT_EQ(loaded["status"], "completed") << loaded;
    // Equal hashes show that the load changed none of the job's output.
    EXPECT_EQ(result_hashes(loaded), expected);
    std::cout << "[ figures  ] job alone " << quiet_seconds << " s, under load " << loaded["elapsed_seconds"] << " s"
              << std::endl;
}

TEST_F(Load, ShortRequestsFromSixtyFourClientsDuringAJobThenThreadsGoIdle)
{
    std::vector<std::string> sources{register_picture("large.png", "1600x1200"),
                                     register_picture("small.jpg", "640x480")};
    // The job starts before the clients, so some snapshots can find it still running.
    std::string id = start_job(job_request(sources, Json{{"count", 12}}));

    // The 64 threads share 2000 indexes through the atomic counter next; even indexes fetch the
    // job's snapshot and odd ones /api/info.
    constexpr int kRequests = 2000, kClients = 64;
    std::atomic<int> next{0}, running{0};
    std::mutex faults_mutex;
    std::vector<std::string> faults;
    auto client = [&] {
        for (int i; (i = next++) < kRequests;) {
            bool snapshot = i % 2 == 0;
            orvane::test::Response r = get(snapshot ? "/api/jobs/" + id : "/api/info", token_header());
            std::string fault = fault_of(r, snapshot ? id : "");
            if (fault.empty() && snapshot)
                running += orvane::parse_json(r.body)["status"] == "running";
            if (!fault.empty()) {
                // Several client threads can report faults at once, so the list is guarded.
                std::lock_guard guard(faults_mutex);
                faults.push_back(std::to_string(i) + ": " + fault);
            }
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(client);
    // The most connection threads seen at once under the load: the count
    // below sees the threads it counts.
    int busiest = 0;
    // Sampling ends once every index has been handed out, before the last answers arrive; busiest
    // keeps the largest count seen at 5 ms intervals.
    while (next < kRequests) {
        busiest = std::max(busiest, connection_threads(engine().pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& c : clients)
        c.join();
    auto ended = std::chrono::steady_clock::now();

    // The failure message, faults.front() included, is streamed only when the expectation fails,
    // that is when faults is not empty.
    EXPECT_TRUE(faults.empty()) << faults.size() << " faulty answers, the first: " << faults.front();
    EXPECT_GT(running, 0) << "the job ended before the load";
    EXPECT_GT(busiest, 0);
    int after_load = connection_threads(engine().pid());
    // Each thread ends with its connection, and the clients have read every
    // answer: the threads are gone soon after, a little later on a machine
    // under load.
    int idle = after_load;
    // Polls every 20 ms for up to 3 s after the clients finished, stopping as soon as no
    // connection thread is left.
    while (idle > 0 && std::chrono::steady_clock::now() < ended + std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle = connection_threads(engine().pid());
    }
    EXPECT_EQ(idle, 0);
    std::cout << "[ figures  ] " << kRequests << " requests, " << running << " snapshots of the running job, "
              << busiest << " connection threads at most under the load, " << after_load
              << " connection threads after the load, " << idle << " a moment later" << std::endl;
    // The job must still complete after the load.
    EXPECT_EQ(finished(id)["status"], "completed");
}

}  // namespace
