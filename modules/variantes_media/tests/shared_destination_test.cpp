// A destination that another account can write into, as a shared or group
// folder: whatever that account plants or swaps in the job's folder, before
// or between the job's steps, nothing outside that folder changes, every file
// under a final name is whole, and a job whose folder was taken does not end
// completed.

#include "support/other_account.hpp"
#include "support/engine_process.hpp"
#include "support/public_texts.hpp"
#include "support/scratch_folder.hpp"
#include "support/server_harness.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using orvane::Batch;
using orvane::JobSteps;
using orvane::Json;
using orvane::Settings;
using orvane::test::listing;
using orvane::test::OtherAccount;
using orvane::test::read_file;

class SharedDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string reason = OtherAccount::unavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        // The user's files are group-writable, as under umask 002.
        umask_ = ::umask(002);
        fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(home / "Documents");
        fs::create_directories(home / ".ssh");
        std::ofstream(home / "Documents/manifest.json") << "{\"the user's\": \"own manifest\"}";
        std::ofstream(home / "Documents/notes.txt") << "notes";
        std::ofstream(home / ".ssh/id_key") << "-----BEGIN PRIVATE KEY-----";
        fs::permissions(home / ".ssh/id_key", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all);
        ASSERT_EQ(::chown(shared.c_str(), other.uid(), 0), 0);
        fs::create_directories(scratch / "sources");
        home_before_ = listing(home);
    }

    void TearDown() override
    {
        if (!umask_)
            return;
        ::umask(*umask_);
        EXPECT_EQ(listing(home), home_before_) << "something outside the job's folder changed";
    }

    fs::path photo(const std::string& name)
    {
        const fs::path path = scratch / "sources" / name;
        orvane::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", path.string()});
        return path;
    }

    fs::path clip(const std::string& name)
    {
        return orvane::test::make_clip(scratch / "sources" / name, {.seconds = 0.5});
    }

    std::shared_ptr<Batch> job(const std::vector<fs::path>& sources, int count, Batch::Observer observer = {})
    {
        return Batch::create(orvane::test::shared_engine(), sources, shared, Settings({.count = count}), false,
                             std::move(observer));
    }

    fs::path folder_of(const Batch& job) const { return shared / ("orvane-variantes-" + job.id); }

    // Every result's file, read through the job's own folder, holds the bytes
    // that were verified; so does the manifest.
    static void expect_whole(const Batch& job)
    {
        const auto tree = job.output();
        ASSERT_TRUE(tree);
        const Json state = job.snapshot();
        for (const auto& result : state["results"]) {
            orvane::FileDescriptor file = tree->open_result(result["file"]);
            ASSERT_TRUE(file) << result["file"];
            EXPECT_EQ(orvane::sha256("/proc/self/fd/" + std::to_string(file.get())), result["sha256"])
                << result["file"];
        }
        orvane::FileDescriptor manifest = tree->open_result("manifest.json");
        ASSERT_TRUE(manifest);
        const Json written = orvane::parse_json(read_file("/proc/self/fd/" + std::to_string(manifest.get())));
        EXPECT_EQ(written["id"], job.id);
    }

    // No render folder left anywhere under the job's own folder.
    static void expect_no_render_folder(const Batch& job)
    {
        const fs::path held = "/proc/self/fd/" + std::to_string(job.output()->folder().fd());
        for (const auto& [name, what] : listing(fs::read_symlink(held)))
            EXPECT_EQ(name.find(".processing-"), std::string::npos) << name;
    }

    static std::vector<std::string> error_texts(const Json& state)
    {
        std::vector<std::string> texts;
        for (const auto& error : state["errors"])
            texts.push_back(error["error"]);
        return texts;
    }

    orvane::test::ScratchFolder scratch;
    fs::path home = scratch / "home";
    fs::path shared = scratch / "shared";
    OtherAccount other;

private:
    std::optional<mode_t> umask_;
    std::map<std::string, std::string> home_before_;
};

// A link into the user's home, or a file of the other account, planted at a
// name before the job makes it.
TEST_F(SharedDestination, NamesPlantedBeforeTheJobMakesThem)
{
    struct Case {
        const char* where;  // inside the job's folder; empty for the folder itself
        const char* phase;  // the job's phase when it is planted; empty before the job starts
        const char* status;
        const char* error;  // part of the first error's text; empty for none
    };
    const Case cases[] = {
        {"", "", "failed", "File exists"},
        {"001-photo", "Lecture de la source", "completed_with_errors", "File exists"},
        {"001-photo/variante-001.png", "Transformation", "completed_with_errors", "File exists"},
        {"manifest.writing", "Lecture de la source", "failed", "File exists"},
        // Renamed over, as each manifest is: the link goes, its target stays.
        {"manifest.json", "Lecture de la source", "completed", ""},
    };
    const fs::path source = photo("photo.png");
    std::ofstream(scratch / "theirs") << "the other account's";
    for (const bool as_link : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.where) + (as_link ? " as a link" : " as a file"));
            std::shared_ptr<Batch> a;
            bool planted = false;
            const auto plant = [&] {
                planted = true;
                const fs::path at = *c.where ? folder_of(*a) / c.where : folder_of(*a);
                if (fs::is_symlink(at) || fs::exists(at))
                    other.remove(at);
                if (as_link)
                    other.link(home / "Documents/manifest.json", at);
                else
                    other.run({"/bin/cp", (scratch / "theirs").string(), at.string()});
            };
            a = job({source}, 2, [&](const Json& state) {
                if (!planted && *c.phase && state["phase"] == c.phase)
                    plant();
            });
            if (!*c.phase)
                plant();
            std::optional<Json> end;
            try {
                end = orvane::execute_with(*a, orvane::job_steps());
            } catch (const orvane::OsError&) {
                // The last manifest write failed too.
            }
            const Json state = a->snapshot();
            EXPECT_TRUE(planted);
            EXPECT_EQ(state["status"], c.status) << state;
            if (*c.error) {
                ASSERT_FALSE(state["errors"].empty());
                EXPECT_NE(error_texts(state)[0].find(c.error), std::string::npos) << state["errors"];
            } else {
                EXPECT_TRUE(state["errors"].empty()) << state["errors"];
            }
            if (!*c.where) {
                EXPECT_FALSE(a->output());
                EXPECT_EQ(fs::is_symlink(folder_of(*a)), as_link);
                continue;
            }
            expect_whole(*a);
            expect_no_render_folder(*a);
            if (std::string(c.where) == "manifest.json")
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_of(*a) / "manifest.json")));
            else
                EXPECT_EQ(fs::is_symlink(folder_of(*a) / c.where), as_link);
        }
    }
}

// The other account owns the destination: right after the job's folder is
// made, it renames it aside and puts a link to the user's Documents in its
// place.
TEST_F(SharedDestination, JobFolderSwappedForALinkBetweenTwoSteps)
{
    bool swapped = false;
    std::shared_ptr<Batch> a;
    a = job({clip("clip.mp4"), photo("photo.png")}, 2, [&](const Json& state) {
        if (!swapped && state["phase"] == "Lecture de la source") {
            swapped = true;
            other.move(folder_of(*a), shared / "aside");
            other.link(home / "Documents", folder_of(*a));
        }
    });
    orvane::execute_with(*a, orvane::job_steps());
    const Json state = a->snapshot();
    EXPECT_EQ(state["status"], "failed");
    EXPECT_EQ(state["completed"], 0);
    EXPECT_EQ(state["failed"], 4);
    const auto texts = error_texts(state);
    ASSERT_EQ(texts.size(), 5u) << state["errors"];
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(texts[i], orvane::kFolderTaken);
    EXPECT_EQ(texts[4], orvane::kJobFolderTaken);
    EXPECT_EQ(orvane::message_public(orvane::kFolderTaken), orvane::test::kFolderText);
    EXPECT_EQ(orvane::message_public(orvane::kJobFolderTaken), orvane::test::kFolderText);
    // The job's own folder, wherever it went, holds its whole tree.
    EXPECT_EQ(orvane::test::tree(shared / "aside"),
              (std::vector<std::string>{"001-clip", "002-photo", "manifest.json"}));
    EXPECT_EQ(orvane::parse_json(read_file(shared / "aside/manifest.json"))["status"], "failed");
    expect_whole(*a);
}

// The job's folder swapped after the last export: the exports are whole in
// the job's own folder, but the job does not end completed.
TEST_F(SharedDestination, JobFolderTakenAfterTheLastExport)
{
    bool swapped = false;
    std::shared_ptr<Batch> a;
    a = job({photo("photo.png")}, 1, [&](const Json& state) {
        if (!swapped && state["phase"] == "Export vérifié") {
            swapped = true;
            other.move(folder_of(*a), shared / "aside");
            other.make_folder(folder_of(*a));
        }
    });
    orvane::execute_with(*a, orvane::job_steps());
    const Json state = a->snapshot();
    EXPECT_EQ(state["status"], "failed");
    EXPECT_EQ(state["completed"], 1);
    EXPECT_EQ(error_texts(state), std::vector<std::string>{orvane::kJobFolderTaken});
    expect_whole(*a);
    EXPECT_TRUE(fs::is_empty(folder_of(*a)));
}

// The source folder swapped for a link to the user's Documents between the
// first and the second export.
TEST_F(SharedDestination, SourceFolderSwappedForALinkBetweenExports)
{
    bool swapped = false;
    std::shared_ptr<Batch> a;
    a = job({clip("clip.mp4")}, 3, [&](const Json& state) {
        if (!swapped && state["phase"] == "Export vérifié") {
            swapped = true;
            other.move(folder_of(*a) / "001-clip", folder_of(*a) / "aside");
            other.link(home / "Documents", folder_of(*a) / "001-clip");
        }
    });
    orvane::execute_with(*a, orvane::job_steps());
    const Json state = a->snapshot();
    EXPECT_EQ(state["status"], "completed_with_errors");
    EXPECT_EQ(state["completed"], 1);
    EXPECT_EQ(state["failed"], 2);
    EXPECT_EQ(error_texts(state), (std::vector<std::string>{orvane::kFolderTaken, orvane::kFolderTaken}));
    EXPECT_EQ(orvane::test::tree(folder_of(*a) / "aside"), std::vector<std::string>{"variante-001.mp4"});
    EXPECT_EQ(orvane::sha256(folder_of(*a) / "aside/variante-001.mp4"), state["results"][0]["sha256"]);
    // Its name now leads through the link: it is no longer served.
    EXPECT_FALSE(a->output()->open_result("001-clip/variante-001.mp4"));
    expect_no_render_folder(*a);
}

// Right before the encode the private render folder is renamed aside and a
// folder of the other account takes its name: ffmpeg still writes into the
// job's own folder, which it reaches through the job's descriptor, and
// nothing lands in the other account's.
TEST_F(SharedDestination, RenderFolderSwappedBeforeTheEncode)
{
    JobSteps steps = orvane::job_steps();
    const auto render = steps.render;
    fs::path theirs;
    steps.render = [&](const orvane::Engine& engine, const orvane::SourceFile& source, const Json& info,
                       const orvane::TreeFolder& folder, const std::string& name, const Json& recipe, Batch& job,
                       bool preview) {
        if (theirs.empty()) {
            theirs = folder.path();
            other.move(theirs, theirs.parent_path() / "aside");
            other.make_folder(theirs);
        }
        return render(engine, source, info, folder, name, recipe, job, preview);
    };
    auto a = job({clip("clip.mp4")}, 2);
    orvane::execute_with(*a, steps);
    const Json state = a->snapshot();
    EXPECT_EQ(state["status"], "completed") << state["errors"];
    EXPECT_EQ(state["completed"], 2);
    EXPECT_TRUE(fs::is_empty(theirs));
    expect_whole(*a);
}

// Results served while the other account plays with the job's folder.
class SharedResults : public SharedDestination {
protected:
    // A finished preview of one photo, through the routes.
    std::string preview()
    {
        const Json sources =
            orvane::parse_json(server.post("/api/sources", Json{{"paths", {photo("photo.png").string()}}}.dump()).body);
        source_ = sources["sources"][0]["id"];
        return finished_job(true);
    }

    // A finished job of the photo, through the routes.
    std::string finished_job(bool preview)
    {
        const Json request{{"sources", {source_}}, {"destination", shared.string()}, {"preview", preview}};
        const auto answer = server.post("/api/jobs", request.dump());
        EXPECT_EQ(answer.status, 201) << answer.body;
        const std::string id = orvane::parse_json(answer.body)["id"];
        auto job = server.server().find_job(id);
        EXPECT_TRUE(job->wait_for_worker(std::chrono::seconds(60)));
        EXPECT_EQ(job->snapshot()["status"], "completed");
        return id;
    }

    orvane::test::ServerHarness server;

private:
    std::string source_;
};

TEST_F(SharedResults, AResultSwappedForALinkOrAFifoIsNotFound)
{
    const std::string id = preview();
    const fs::path result = shared / ("orvane-preview-" + id) / "001-photo/variante-001.png";
    EXPECT_EQ(server.get("/files/" + id + "/0/download").status, 200);

    other.remove(result);
    other.link(home / ".ssh/id_key", result);
    for (const char* mode : {"download", "show"}) {
        const auto answer = server.get("/files/" + id + "/0/" + mode);
        EXPECT_EQ(answer.status, 404) << mode;
        EXPECT_EQ(answer.body, orvane::test::kNotFound) << mode;
    }

    other.remove(result);
    other.run({"/usr/bin/mkfifo", result.string()});
    const auto answer = server.get("/files/" + id + "/0/download");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, orvane::test::kNotFound);
}

// The other account owns the destination: after the preview, it renames the
// job's folder aside and builds one of its own whose result is a link to the
// user's private key.
TEST_F(SharedResults, AJobFolderSwappedAfterThePreviewServesOnlyTheJobsOwnResult)
{
    const std::string id = preview();
    const fs::path folder = shared / ("orvane-preview-" + id);
    const std::string bytes = read_file(folder / "001-photo/variante-001.png");
    other.move(folder, shared / "aside");
    other.make_folder(folder);
    other.make_folder(folder / "001-photo");
    other.link(home / ".ssh/id_key", folder / "001-photo/variante-001.png");

    const auto answer = server.get("/files/" + id + "/0/download");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, bytes);
}

// The preview's folder, holding links into the user's home, is deleted when
// the twenty-first job drops it: the links go, what they lead to stays.
TEST_F(SharedResults, ADroppedPreviewIsDeletedWithoutLeavingItsFolder)
{
    const std::string id = preview();
    const fs::path folder = shared / ("orvane-preview-" + id);
    other.link(home / "Documents", folder / "001-photo/documents");
    other.link(home / "Documents/notes.txt", folder / "notes");
    other.make_folder(folder / "001-photo/theirs");
    other.link(home / ".ssh", folder / "001-photo/theirs/ssh");
    for (int i = 0; i < 20; ++i)
        finished_job(false);
    EXPECT_FALSE(server.server().find_job(id));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

}  // namespace
