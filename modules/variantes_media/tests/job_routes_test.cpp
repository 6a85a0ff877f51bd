// Starting, following and cancelling jobs on the running engine.
#include "support/public_texts.hpp"
#include "support/running_engine.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using orvane::Json;
using orvane::test::Response;
using orvane::test::ScratchFolder;

using orvane::test::kFolderText;
using orvane::test::kFormatText;
using orvane::test::kGeneralText;
using orvane::test::kUpdateText;

// Each test starts with one source registered from a file named photo.png that holds plain text,
// and keeps its id for job requests.
class Jobs : public orvane::test::RunningEngine {
protected:
    void SetUp() override
    {
        RunningEngine::SetUp();
        std::ofstream(files_ / "photo.png") << "not really a picture";
        Json answer = post_json("/api/sources", Json{{"paths", {(files_ / "photo.png").string()}}});
        source_id_ = answer["sources"][0]["id"];
    }
    // update() replaces top-level keys, so a change to "settings" replaces the whole settings
    // object rather than merging into it.
    Json job_request(Json changes = Json::object())
    {
        Json request{{"sources", {source_id_}}, {"destination", out_.path().string()}};
        request.update(changes);
        return request;
    }
    // Waits at most half a minute for the job to end.
    Json finished(const std::string& id) { return RunningEngine::finished(id, std::chrono::seconds(30)); }
    // A new job is refused until the last worker has returned, a moment
    // after its final snapshot; ask again meanwhile.
    Json create(const Json& request)
    {
        Json answer;
        // Up to 250 tries, 20 ms apart (about 5 s), retrying only the 400 carrying the general
        // text; any other answer ends the loop.
        for (int i = 0; i < 250; ++i) {
            answer = post_json("/api/jobs", request);
            if (last_status() != 400 || answer["error"] != kGeneralText)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return answer;
    }

    ScratchFolder files_, out_;
    std::string source_id_;
};

TEST_F(Jobs, RequestChecksInOrder)
{
    // Each row breaks one part of an otherwise valid request. Null settings or an unknown settings
    // key get the update text, and a bad layout gets the format text. Relative, blank, non-string
    // and unknown-home destinations get the folder text.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"sources", Json::array()}}, kGeneralText},
        {Json{{"sources", {"0123"}}}, kGeneralText},
        {Json{{"sources", {1}}}, kGeneralText},
        {Json{{"sources", "x"}}, kGeneralText},
        {Json{{"preview", 1}}, kGeneralText},
        {Json{{"preview", "true"}}, kGeneralText},
        {Json{{"preview", nullptr}}, kGeneralText},
        {Json{{"settings", nullptr}}, kUpdateText},
        {Json{{"settings", Json{{"crop", true}}}}, kUpdateText},
        {Json{{"settings", Json{{"count", "3"}}}}, kGeneralText},
        {Json{{"settings", Json{{"layout", "portrait"}}}}, kFormatText},
        {Json{{"settings", Json{{"variation", "a b"}}}}, kGeneralText},
        {Json{{"destination", "relative/out"}}, kFolderText},
        {Json{{"destination", "   "}}, kFolderText},
        {Json{{"destination", 5}}, kFolderText},
        {Json{{"destination", "~nosuchuser-orvane/out"}}, kFolderText},
        {Json{{"settings", Json{{"count", 100}}}, {"sources", std::vector<std::string>(6, "")}}, kGeneralText},
    };
    for (const auto& [changes, text] : cases) {
        Json answer = post_json("/api/jobs", job_request(changes));
        EXPECT_EQ(last_status(), 400) << changes;
        EXPECT_EQ(answer["error"], text) << changes;
    }
    // A body that is not an object, and a request with no destination, are refused as well.
    EXPECT_EQ(post_json("/api/jobs", Json::array())["error"], kGeneralText);
    Json no_destination = job_request();
    no_destination.erase("destination");
    EXPECT_EQ(post_json("/api/jobs", no_destination)["error"], kFolderText);
}

TEST_F(Jobs, TooManyExportsAreRefused)
{
    // 6 sources × 100 = 600 exports are refused; 5 × 100 = 500 are accepted with a 201 and a
    // one-key answer.
    Json request = job_request(Json{{"settings", Json{{"count", 100}}}});
    request["sources"] = std::vector<std::string>(6, source_id_);  // 600 exports
    EXPECT_EQ(post_json("/api/jobs", request)["error"], kGeneralText);
    request["sources"] = std::vector<std::string>(5, source_id_);
    EXPECT_EQ(post_json("/api/jobs", request).size(), 1U);
    EXPECT_EQ(last_status(), 201);
}

TEST_F(Jobs, CreatedJobIsFollowedAndCancelled)
{
    // The destination is written with a leading ~/ followed by the output folder's name.
    Json created = post_json("/api/jobs", job_request(Json{{"destination", "~/" + out_.path().filename().string()}}));
    ASSERT_EQ(last_status(), 201) << created;
    std::string id = created["id"];
    // Job ids are 32 characters long.
    EXPECT_EQ(id.size(), 32U);
    Json s = finished(id);
    EXPECT_EQ(last_status(), 200);
    EXPECT_EQ(s["id"], id);
    EXPECT_EQ(s["studio_contract_version"], 2);
    // A trailing slash still resolves to the same job.
    EXPECT_EQ(get("/api/jobs/" + id + "/", token_header()).status, 200);

    // A cancel after the job has ended answers ok but leaves the status. An unknown id gets the
    // general text on cancel, and a 404 with its own text on read.
    EXPECT_EQ(post_json("/api/jobs/" + id + "/cancel", Json::object()), (Json{{"ok", true}}));
    EXPECT_EQ(snapshot(id)["status"], s["status"]);  // a cancel after the end changes nothing
    EXPECT_EQ(post_json("/api/jobs/0123456789abcdef0123456789abcdef/cancel", Json::object())["error"], kGeneralText);
    Response missing = get("/api/jobs/0123456789abcdef0123456789abcdef", token_header());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(orvane::parse_json(missing.body)["error"], "Résultat introuvable.");
}

TEST_F(Jobs, TheTwentyFirstJobDropsTheFirst)
{
    std::vector<std::string> ids;
    // Twenty-one jobs run one after another, each awaited. Afterwards the first is gone while the
    // second and the last remain, so the oldest job is dropped first.
    for (int i = 0; i < 21; ++i) {
        Json created = create(job_request());
        ASSERT_EQ(last_status(), 201) << created;
        ids.push_back(created["id"]);
        finished(ids.back());
    }
    snapshot(ids[0]);
    EXPECT_EQ(last_status(), 404);
    snapshot(ids[1]);
    EXPECT_EQ(last_status(), 200);
    snapshot(ids[20]);
    EXPECT_EQ(last_status(), 200);
}

TEST_F(Jobs, FilesOfUnknownJobsOrIndicesAreNotFound)
{
    Json created = post_json("/api/jobs", job_request());
    std::string id = created["id"];
    finished(id);
    // Negative, out-of-range and non-numeric indices and an unknown job all give 404 with a token.
    // Without the token the route answers 403, so the token check comes before the lookup.
    const std::vector<std::string> targets{"/files/" + id + "/-1/view", "/files/" + id + "/0/view",
                                           "/files/" + id + "/x/view", "/files/nope/0/view"};
    for (const auto& target : targets) {
        Response r = get(target, token_header());
        EXPECT_EQ(r.status, 404) << target;
    }
    EXPECT_EQ(get("/files/" + id + "/0/view").status, 403);  // no token
}

}  // namespace
