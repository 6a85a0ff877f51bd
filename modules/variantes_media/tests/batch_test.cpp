/*
 * Tests Batch jobs. They check the size limit at creation, the layout and key order of the JSON
 * snapshot, how source and destination paths are resolved, and how update calls the observer. They
 * also check the single worker thread that start launches, which keeps its job alive and is named
 * after it, and how cancel and conclude freeze a job's state against anything its worker does
 * afterwards.
 */
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

using orvane::Batch;
using orvane::Json;
using orvane::Settings;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The same path repeated n times. Creating a job does not need the sources to exist.
std::vector<fs::path> many(std::size_t n)
{
    return std::vector<fs::path>(n, "/tmp/source.jpg");
}

std::shared_ptr<Batch> job(std::size_t sources = 1, Settings settings = {}, bool preview = false,
                           Batch::Observer observer = {})
{
    return Batch::create(orvane::test::shared_engine(), many(sources), "/tmp", settings, preview, std::move(observer));
}

// Gives the refusal message, or "accepted" when the job is created.
std::string refusal(std::size_t sources, int count, bool preview)
{
    try {
        job(sources, Settings({.count = count}), preview);
    } catch (const orvane::MediaError& e) {
        return e.what();
    }
    return "accepted";
}

// The bound is 500 exports. Without preview, exports are sources × count: 167×3 = 501 and 6×100 =
// 600 are refused, while 166×3 = 498 and 5×100 = 500 pass. With preview, only the source count
// matters: 500 pass and 501 are refused. Zero sources are always refused.
TEST(Batch, SizeOfTheJob)
{
    const std::string refused = "Choisir au moins une source, et au plus 500 exports par tâche.";
    EXPECT_EQ(refusal(167, 3, false), refused);
    EXPECT_EQ(refusal(0, 3, false), refused);
    EXPECT_EQ(refusal(0, 3, true), refused);
    EXPECT_EQ(refusal(501, 1, true), refused);
    EXPECT_EQ(refusal(6, 100, false), refused);
    EXPECT_EQ(refusal(500, 3, true), "accepted");
    EXPECT_EQ(refusal(5, 100, false), "accepted");
    EXPECT_EQ(refusal(166, 3, false), "accepted");
}

TEST(Batch, InitialState)
{
    auto& engine = orvane::test::shared_engine();
    auto a = job(4, Settings({.count = 2, .seed = 5}));
    Json state = a->snapshot();

    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "status", "total", "completed", "failed", "fraction", "phase", "current",
                                        "results", "errors", "settings", "preview", "capabilities", "duplicates"}));
    EXPECT_EQ(state["id"], a->id);
    EXPECT_EQ(state["status"], "queued");
    // total is sources × count (4 × 2 = 8). With preview it is the source count alone, as the last
    // check below shows.
    EXPECT_EQ(state["total"], 8);
    EXPECT_TRUE(state["fraction"].is_number_integer());
    // An integer 0, so the answer reads "0" rather than a floating-point form.
    EXPECT_EQ(orvane::dump_answer(state["fraction"]), "0");
    EXPECT_EQ(state["phase"], "Préparation");
    EXPECT_TRUE(state["current"].is_null());
    EXPECT_EQ(state["results"], Json::array());
    EXPECT_EQ(state["settings"], Settings({.count = 2, .seed = 5}).to_json());
    EXPECT_EQ(state["preview"], false);
    EXPECT_EQ(state["capabilities"], engine.capabilities);
    EXPECT_EQ(job(4, Settings({.count = 2}), true)->snapshot()["total"], 4);

    // The id is a version-4 UUID in hex with no dashes: the version digit '4' sits at 12, and 8,
    // 9, a or b sits at 16.
    ASSERT_EQ(a->id.size(), 32U);
    EXPECT_EQ(a->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a->id[12], '4');
    EXPECT_NE(std::string("89ab").find(a->id[16]), std::string::npos);
    EXPECT_NE(job()->id, a->id);
    // Before start, nothing is stopped, no output directory exists and no worker runs.
    EXPECT_FALSE(a->stop.is_set());
    EXPECT_FALSE(a->directory());
    EXPECT_FALSE(a->alive());
}

// Sources are made absolute with links resolved even where a path is relative or does not exist.
// The destination is resolved through a linked folder even when its last part is new, and a
// leading "~" is taken from HOME.
TEST(Batch, PathsAreMadeAbsoluteWithLinksResolved)
{
    orvane::test::ScratchFolder folder;
    auto target = folder.write("real.jpg", "x");
    fs::create_symlink(target, folder / "link.jpg");
    fs::create_directory(folder / "out");
    fs::create_directory_symlink(folder / "out", folder / "out-link");

    auto relative = fs::relative(folder / "link.jpg");
    auto b = Batch::create(orvane::test::shared_engine(), {relative, folder / "missing" / ".." / "gone.mp4"},
                           folder / "out-link" / "new", Settings(), false, {}, std::vector<std::string>{"a", "b"});
    const auto canonical = fs::canonical(folder.path());
    EXPECT_EQ(b->sources.at(0), canonical / "real.jpg");
    EXPECT_TRUE(b->sources.at(1).is_absolute());
    EXPECT_EQ(b->sources.at(1).filename(), "gone.mp4");
    EXPECT_EQ(b->destination, canonical / "out" / "new");
    EXPECT_EQ(b->names, (std::vector<std::string>{"a", "b"}));

    auto home = Batch::create(orvane::test::shared_engine(), many(1), "~/orvane-nowhere", Settings());
    EXPECT_EQ(home->destination, fs::weakly_canonical(fs::path(std::getenv("HOME")) / "orvane-nowhere"));
}

TEST(Batch, UpdateKeepsPlacesAndCallsTheObserverOutsideTheLock)
{
    std::vector<Json> seen;
    std::shared_ptr<Batch> observed;
    // The observer is handed the snapshot after each update. The async read must finish within the
    // 10 s, which it could not do if the observer ran while the state lock was held.
    observed = job(1, Settings(), false, [&](const Json& snapshot) {
        seen.push_back(snapshot);
        // Another thread can read the state while the observer runs.
        auto other = std::async(std::launch::async, [&] { return observed->snapshot(); });
        EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
    });

    observed->update({{"status", "running"}, {"output_directory", "/tmp/x"}, {"fraction", 0.5}});
    observed->update({{"elapsed_seconds", 1.25}, {"status", "completed"}});
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0]["status"], "running");
    Json state = observed->snapshot();
    EXPECT_EQ(state, seen[1]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items())
        keys.push_back(key);
    // Keys already present keep their place (status 1, fraction 5). New keys follow the initial 14
    // in the order they first appear, so output_directory is 14 and elapsed_seconds is 15.
    ASSERT_EQ(keys.size(), 16U);
    EXPECT_EQ(keys[1], "status");
    EXPECT_EQ(keys[5], "fraction");
    EXPECT_EQ(keys[14], "output_directory");
    EXPECT_EQ(keys[15], "elapsed_seconds");
    EXPECT_EQ(state["status"], "completed");
}

TEST(Batch, SnapshotIsACopy)
{
    auto b = job();
    Json copy = b->snapshot();
    copy["results"].push_back(1);
    copy["status"] = "failed";
    EXPECT_EQ(b->snapshot()["results"], Json::array());
    EXPECT_EQ(b->snapshot()["status"], "queued");
}

// A job that already ended gets stop set by cancel, but its state stays as it was. A second cancel
// is harmless.
TEST(Batch, CancelAfterTheEndChangesNothingElse)
{
    auto b = job(2);
    b->start([](Batch& j) {
        j.change_state([](Json& state) {
            state["results"].push_back({{"file", "a.jpg"}});
            state["completed"] = 1;
        });
        j.update({{"status", "completed"}, {"phase", "Terminé"}});
    });
    ASSERT_TRUE(b->wait_for_worker(60s));
    Json before = b->snapshot();
    b->cancel();
    b->cancel();
    EXPECT_TRUE(b->stop.is_set());
    EXPECT_EQ(b->snapshot(), before);
}

TEST(Batch, WorkerThreadIsNamedAndWaitedFor)
{
    auto b = job();
    // With no worker started, waiting succeeds at once, even with no time to wait.
    EXPECT_TRUE(b->wait_for_worker(0ms));  // nothing started
    std::promise<std::string> name;
    orvane::Event release;
    std::atomic<int> runs = 0;
    auto returned = b->start([&](Batch&) {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
        ++runs;
        release.wait_for(60s);
    });
    EXPECT_EQ(returned, b);
    EXPECT_TRUE(b->alive());
    // "media-" plus 8 id characters is 14 characters, which fits the 16-byte buffer that pthread
    // names allow, including the terminator.
    EXPECT_EQ(name.get_future().get(), "media-" + b->id.substr(0, 8));
    EXPECT_FALSE(b->wait_for_worker(150ms));
    EXPECT_TRUE(b->alive());
    // A second start while the first worker runs does not launch its function: runs stays at 1.
    b->start([&](Batch&) { ++runs; });  // a job runs once
    release.set();
    EXPECT_TRUE(b->wait_for_worker(60s));
    EXPECT_FALSE(b->alive());
    EXPECT_EQ(runs, 1);
}

// The worker holds its own reference, so the job outlives the scope's pointer. The release that
// follows the worker's return may lag, hence the polling for up to 60 s.
TEST(Batch, WorkerHoldsTheJob)
{
    std::weak_ptr<Batch> watched;
    auto release = std::make_shared<orvane::Event>();
    auto done = std::make_shared<orvane::Event>();
    {
        auto b = job();
        watched = b;
        b->start([release, done](Batch& j) {
            release->wait_for(60s);
            j.update({{"status", "completed"}});
            done->set();
        });
    }
    EXPECT_FALSE(watched.expired());
    release->set();
    ASSERT_TRUE(done->wait_for(60s));
    for (int i = 0; i < 6000 && !watched.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watched.expired());
}

// Results and completed change inside one change_state, so no snapshot taken from another thread
// may show one without the other.
TEST(Batch, SnapshotsShowEachResultWithItsCounter)
{
    auto b = job(500, Settings({.count = 1}));
    b->start([](Batch& j) {
        for (int i = 0; i < 500; ++i) {
            j.change_state([i](Json& state) {
                state["results"].push_back({{"index", i}});
                state["completed"] = state["completed"].get<int>() + 1;
            });
            j.update({{"fraction", 0}, {"phase", "Export vérifié"}});
        }
    });
    int checked = 0;
    // `checked == 0` forces at least one check even if the worker ends before the first read.
    while (b->alive() || checked == 0) {
        Json state = b->snapshot();
        ASSERT_EQ(state["results"].size(), state["completed"].get<std::size_t>());
        ++checked;
    }
    ASSERT_TRUE(b->wait_for_worker(60s));
    EXPECT_EQ(b->snapshot()["completed"], 500);
}

TEST(Batch, DirectoryIsPublishedToOtherThreads)
{
    orvane::test::ScratchFolder scratch;
    const fs::path folder = scratch / "orvane-variantes-x";
    auto b = job();
    // set_output from the worker must be visible to the test thread through both directory() and
    // output().
    b->start([&](Batch& j) { j.set_output(orvane::OutputTree::make(folder)); });
    ASSERT_TRUE(b->wait_for_worker(60s));
    EXPECT_EQ(b->directory(), folder);
    ASSERT_TRUE(b->output());
    EXPECT_EQ(b->output()->path(), folder);
}

}  // namespace

namespace {

// One case of a conclusion: its name for the trace, the state the worker leaves, and the keys the
// conclusion must show.
struct Conclusion {
    const char* what;
    Json left;      // what the worker wrote before it was held
    Json expected;  // what the conclusion makes of it
};

// conclude, while the worker is held, turns a running job into cancelled with fraction 0 and phase
// "Annulé", and keeps an ended job's state. In both cases elapsed_seconds is a non-negative float.
// After release, the worker's changes are dropped, set_output throws Cancelled, and no directory
// is set. The observer is not called again, and a second conclude changes nothing.
TEST(Batch, AConcludedJobKeepsItsStateWhateverItsWorkerDoes)
{
    orvane::test::ScratchFolder scratch;
    const Conclusion cases[] = {
        {"running", Json{{"status", "running"}, {"fraction", 0.5}},
         Json{{"status", "cancelled"}, {"fraction", 0}, {"phase", "Annulé"}}},
        {"ended", Json{{"status", "completed_with_errors"}, {"phase", "Terminé"}, {"elapsed_seconds", 1.5}},
         Json{{"status", "completed_with_errors"}, {"phase", "Terminé"}, {"elapsed_seconds", 1.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> observed = 0;
        auto b = job(1, {}, false, [&](const Json&) { ++observed; });
        orvane::Event held, release;
        std::atomic<bool> refused = false;
        b->start([&](Batch& j) {
            j.update(c.left);
            held.set();
            release.wait_for(60s);
            j.change_state([](Json& state) { state["results"].push_back({{"file", "late.jpg"}}); });
            j.update({{"status", "completed"}, {"elapsed_seconds", 9.0}});
            try {
                j.set_output(orvane::OutputTree::make(scratch / ("orvane-variantes-" + j.id)));
            } catch (const orvane::Cancelled&) {
                refused = true;
            }
        });
        ASSERT_TRUE(held.wait_for(60s));
        EXPECT_EQ(b->conclude(), nullptr);
        const Json concluded = b->snapshot();
        const int seen = observed;
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(concluded[key], value) << key;
        EXPECT_TRUE(concluded["elapsed_seconds"].is_number_float()) << concluded.dump();
        EXPECT_GE(concluded["elapsed_seconds"].get<double>(), 0.0);

        release.set();
        ASSERT_TRUE(b->wait_for_worker(60s));
        EXPECT_TRUE(refused);
        EXPECT_EQ(b->snapshot(), concluded);
        EXPECT_EQ(b->directory(), std::nullopt);
        EXPECT_EQ(observed, seen);
        b->conclude();
        EXPECT_EQ(b->snapshot(), concluded);
    }
}

}  // namespace
