// Snapshots of a running job read from many threads at once: each one shows
// its results together with their counters.
#include "support/engine_with_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using orvane::Json;
using orvane::test::Response;

// What must hold within one snapshot; empty when it does.
std::string inconsistency(const Json& s, std::int64_t per_source)
{
    // A snapshot is consistent only if the results list holds exactly as many entries as the
    // completed counter.
    if (s["results"].size() != s["completed"].get<std::size_t>())
        return "results and completed differ";
    // Each error counts as its variants_skipped value when it carries one, and as one failure
    // otherwise; the sum must equal the failed counter.
    std::int64_t failed = 0;
    for (const auto& error : s["errors"])
        failed += error.contains("variants_skipped") ? error["variants_skipped"].get<std::int64_t>() : 1;
    if (failed != s["failed"].get<std::int64_t>())
        return "errors and failed differ";
    // completed plus failed may stay below total while the job runs, but may never exceed it.
    if (s["completed"].get<std::int64_t>() + s["failed"].get<std::int64_t>() > s["total"].get<std::int64_t>())
        return "more exports than planned";
    if (s["duplicates"].size() > s["results"].size())
        return "more duplicates than results";
    // Every result's variant lies between 1 and per_source; with per_source 12 that is 1 to 12.
    for (std::size_t i = 0; i < s["results"].size(); ++i)
        if (s["results"][i]["variant"].get<std::int64_t>() < 1
            || s["results"][i]["variant"].get<std::int64_t>() > per_source)
            return "a result with a variant out of range";
    // The presence of elapsed_seconds marks an ended job, and then every planned export must be
    // accounted for as completed or failed.
    if (s.contains("elapsed_seconds")
        && s["completed"].get<std::int64_t>() + s["failed"].get<std::int64_t>() != s["total"].get<std::int64_t>())
        return "an ended job with exports unaccounted for";
    return {};
}

class Snapshots : public orvane::test::EngineWithJobs {};

// Three sources of kCount variants each, one of them unreadable, are exported while eight readers
// poll the job's snapshot until it ends.
TEST_F(Snapshots, ReadFromManyThreadsWhileResultsAreAppended)
{
    constexpr int kCount = 12;
    // A text file under a picture's name; the final counts expect all of this source's kCount
    // exports to fail.
    std::ofstream((files_ / "broken.png").string()) << "not a picture";
    Json broken = post_json("/api/sources", Json{{"paths", {(files_ / "broken.png").string()}}});
    std::vector<std::string> sources{register_picture("first.png"), broken["sources"][0]["id"],
                                     register_picture("second.jpg")};
    std::string id = start_job(job_request(sources, Json{{"count", kCount}}));

    std::atomic<bool> ended{false};
    std::atomic<int> running_snapshots{0}, files_read{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            // Empty lists, so that a reader's first snapshot passes the append-only check
            // trivially.
            Json previous = Json{{"results", Json::array()}, {"errors", Json::array()}};
            while (!ended) {
                Response r = get("/api/jobs/" + id, token_header());
                ASSERT_EQ(r.status, 200) << r.raw;
                Json s = orvane::parse_json(r.body);
                ASSERT_EQ(inconsistency(s, kCount), "") << s;
                // Results and errors are only appended: what one reader saw stays.
                for (const char* list : {"results", "errors"}) {
                    ASSERT_GE(s[list].size(), previous[list].size()) << list;
                    for (std::size_t i = 0; i < previous[list].size(); ++i)
                        ASSERT_EQ(s[list][i], previous[list][i]) << list << " " << i;
                }
                if (s["status"] == "running")
                    ++running_snapshots;
                // The newest result's file is there under its final name.
                if (!s["results"].empty() && t % 2 == 0) {
                    // The newest result's index; with 5 results it is "4".
                    auto last = std::to_string(s["results"].size() - 1);
                    Response file = get("/files/" + id + "/" + last + "/view", token_header());
                    ASSERT_EQ(file.status, 200) << last;
                    ASSERT_FALSE(file.body.empty());
                    ++files_read;
                }
                // The first reader to see an ended job stops every reader once each finishes its
                // current pass.
                if (s.contains("elapsed_seconds"))
                    ended = true;
                previous = std::move(s);
            }
        });
    for (auto& reader : readers)
        reader.join();

    Json last = finished(id);
    EXPECT_EQ(last["status"], "completed_with_errors");
    // Two readable sources of 12 variants each give 24 completed; the broken one gives 12 failed.
    EXPECT_EQ(last["completed"], 2 * kCount);
    EXPECT_EQ(last["failed"], kCount);
    EXPECT_EQ(inconsistency(last, kCount), "");
    // At least one snapshot must have been taken before the job ended.
    EXPECT_GT(running_snapshots, 0);
    std::cout << "[ figures  ] " << running_snapshots << " snapshots of the running job, " << files_read
              << " result files read meanwhile" << std::endl;
}

}  // namespace
