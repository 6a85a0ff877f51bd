// The orderly stop when a job's worker outlives the wait for it: the job's
// manifest says cancelled, and nothing of the worker is written after it.

#include "support/engine_process.hpp"
#include "support/scratch_folder.hpp"
#include "support/server_harness.hpp"
#include "support/shared_engine.hpp"
#include "support/stand_in_records.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::Batch;
using orvane::Json;
using orvane::test::read_file;
using orvane::test::tree;

// Where the stand-in steps hold the worker, as a step that never looks at
// the stop event would.
struct Gate {
    // Only the second call of the named step holds. For "inspect" that is the second source; for
    // "render" it is the first source's second variant.
    std::string step;  // "inspect" or "render": its second call holds
    orvane::Event held;
    orvane::Event released;
    int calls = 0;

    // Counts calls to the step named by step. On the second one it sets held so the test knows the
    // worker is stuck, then blocks on released without ever looking at a stop event.
    void pass(const std::string& name)
    {
        if (name == step && ++calls == 2) {
            held.set();
            // The bounded wait keeps a failing test from holding the worker forever.
            released.wait_for(120s);
        }
    }
};

orvane::JobSteps held_steps(std::shared_ptr<Gate> gate)
{
    orvane::JobSteps steps;
    steps.inspect = [gate](const orvane::Engine&, const orvane::SourceFile& source, Batch&) {
        gate->pass("inspect");
        return orvane::test::stand_in_source_record(source);
    };
    steps.render = [gate](const orvane::Engine&, const orvane::SourceFile&, const Json&,
                          const orvane::TreeFolder& folder, const std::string& name, const Json& recipe, Batch&,
                          bool) {
        gate->pass("render");
        const fs::path output = folder.path() / name;
        std::ofstream(output, std::ios::binary) << orvane::signature(recipe);
        return orvane::test::stand_in_render_record(output);
    };
    steps.free_space = [](const fs::path&) { return UINTMAX_MAX; };
    return steps;
}

std::vector<std::string> without_work_folders(std::vector<std::string> names)
{
    // Drops work folders, whose paths hold "/.processing-", since one may still be present at the
    // stop.
    std::erase_if(names, [](const std::string& name) { return name.find("/.processing-") != std::string::npos; });
    return names;
}

struct Holding {
    const char* step;
    // The output tree once the held worker has ended.
    std::vector<std::string> left;
};

TEST(LateWorker, TheStopLeavesAFinalManifestThatNothingFollows)
{
    const Holding cases[] = {
        // Released, it would make the second source's folder.
        {"inspect", {"001-photo", "001-photo/variante-001.png", "001-photo/variante-002.png", "manifest.json"}},
        // Released, it would clear its work folder and write the manifest again.
        {"render", {"001-photo", "001-photo/variante-001.png", "manifest.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        orvane::test::ScratchFolder scratch;
        fs::create_directories(scratch / "a");
        fs::create_directories(scratch / "b");
        const std::vector<fs::path> sources{scratch.write("a/photo.png", "one"), scratch.write("b/image.png", "two")};
        auto gate = std::make_shared<Gate>();
        gate->step = c.step;
        // Its destructor sets released even when an ASSERT leaves the loop early, so the held
        // worker is always let go.
        struct Release {
            Gate& gate;
            ~Release() { gate.released.set(); }
        } release{*gate};

        orvane::test::ServerHarness harness;
        orvane::MediaServer& server = harness.server();
        // The server waits only 100ms for the worker while the gate holds it far longer, so
        // server_close gives up on a worker that is still alive.
        server.worker_wait = 100ms;
        auto job =
            Batch::create(orvane::test::shared_engine(), sources, scratch / "out", orvane::Settings({.count = 2}));
        {
            std::lock_guard guard(server.lock);
            server.jobs.add(job->id, job);
        }
        job->start([steps = held_steps(gate)](Batch& j) { orvane::execute_with(j, steps); });
        ASSERT_TRUE(gate->held.wait_for(60s));

        server.server_close();
        ASSERT_TRUE(job->alive());
        const fs::path output = scratch / "out" / ("orvane-variantes-" + job->id);
        // The manifest written at the stop says cancelled with phase "Arrêté", fraction 0 and no
        // errors, and lists only files that exist.
        const std::string at_stop = read_file(output / "manifest.json");
        const Json manifest = orvane::parse_json(at_stop);
        EXPECT_EQ(manifest["status"], "cancelled");
        EXPECT_EQ(manifest["phase"], "Arrêté");
        EXPECT_EQ(manifest["fraction"], 0);
        EXPECT_TRUE(manifest["elapsed_seconds"].is_number_float()) << at_stop;
        EXPECT_EQ(manifest["errors"], Json::array());
        EXPECT_EQ(without_work_folders(tree(output)), c.left);
        std::vector<std::string> listed;
        for (const auto& result : manifest["results"])
            listed.push_back(result["file"]);
        // c.left also holds the source folder and manifest.json, hence two fewer listed files.
        EXPECT_EQ(listed.size(), c.left.size() - 2);
        for (const auto& file : listed)
            EXPECT_TRUE(fs::is_regular_file(output / file)) << file;

        // Once released, the worker ends. The manifest must stay byte-identical and the tree must
        // show no new file and no leftover work folder.
        gate->released.set();
        ASSERT_TRUE(job->wait_for_worker(60s));
        EXPECT_EQ(read_file(output / "manifest.json"), at_stop);
        EXPECT_EQ(tree(output), c.left);
        // What the engine would still answer agrees with the manifest.
        Json answer = orvane::instantane_public(job->snapshot());
        answer["engine_contract_version"] = orvane::VERSION;
        EXPECT_EQ(answer, manifest);
    }
}

}  // namespace
