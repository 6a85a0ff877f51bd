// A source whose path is given over to something else, a FIFO above all,
// between its registration and its inspection or while it is inspected: the
// job reads the file it opened, never waits on a FIFO, and a cancel ends it.
// Nothing outside the job's folder changes.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/prepared_source.hpp"
#include "orvane_media/engine/job/render.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "support/engine_process.hpp"
#include "support/engine_with_jobs.hpp"
#include "support/public_texts.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

using orvane::Batch;
using orvane::JobSteps;
using orvane::Json;
using orvane::Settings;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orvane::test::kFormatText;
using orvane::test::read_file;
using orvane::test::run_ffmpeg;
using orvane::test::wait_until;

// Every entry below `home` but the folders `skipped` and what they hold, by
// its relative path: a folder, a FIFO, a link and its target, or a file and
// its bytes' digest.
std::map<std::string, std::string> listing(const fs::path& home, const std::vector<fs::path>& skipped = {})
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = fs::relative(path, home).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status))
            entries[name] = "link " + fs::read_symlink(path).string();
        else if (fs::is_fifo(status))
            entries[name] = "fifo";
        else if (fs::is_directory(status))
            entries[name] = "folder";
        else
            entries[name] = orvane::sha256(path);
    }
    return entries;
}

void become_fifo(const fs::path& path)
{
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// A scratch home folder holding what the user keeps, and a shared folder
// of sources and exports that another account may change.
struct Home {
    orvane::test::ScratchFolder root;
    fs::path shared = root / "Partage";
    fs::path exports = shared / "exports";

    Home()
    {
        fs::create_directories(root / "Documents");
        fs::create_directories(root / ".ssh");
        fs::create_directories(exports);
        root.write("Documents/manifest.json", "{\"mine\": true}\n");
        root.write(".ssh/id_ed25519", "private key\n");
    }
    fs::path picture(const std::string& name, const std::string& size = "64x48") const
    {
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", (shared / name).string()});
        return shared / name;
    }
};

// --- inside the engine, paused between two steps of the job ---------------------

// What takes a source's name once the job has opened it.
struct Swap {
    const char* what;
    std::function<void(const fs::path&)> apply;
};

class SwappedDuringInspection : public ::testing::Test {
protected:
    Home home;

    std::shared_ptr<Batch> job_on(const fs::path& source)
    {
        return Batch::create(orvane::test::shared_engine(), {source}, home.exports, Settings({.count = 1}));
    }

    // The job's own steps, but the source's path is handed to `swap` as soon
    // as the job has opened the file.
    static JobSteps swapping_after_the_open(std::function<void(const fs::path&)> swap)
    {
        JobSteps steps = orvane::job_steps();
        steps.inspect = [inspect = steps.inspect, swap](const orvane::Engine& engine, const orvane::SourceFile& opened,
                                                        Batch& job) {
            swap(opened.given);
            return inspect(engine, opened, job);
        };
        return steps;
    }

    static Json run(Batch& job, const JobSteps& steps)
    {
        job.start([steps](Batch& self) { orvane::execute_with(self, steps); });
        EXPECT_TRUE(job.wait_for_worker(120s));
        return job.snapshot();
    }

    fs::path folder_of(const Batch& job) const { return home.exports / ("orvane-variantes-" + job.id); }

    // A job on `source`, put back from `original` first, with `swap` applied
    // right after the open; nothing outside the job's folder changes after it.
    Json run_swapped(const fs::path& source, const fs::path& original, const Swap& swap)
    {
        fs::remove(source);
        fs::copy_file(original, source);
        auto swapped = job_on(source);
        std::map<std::string, std::string> before;
        const Json end = run(*swapped, swapping_after_the_open([&](const fs::path& path) {
            swap.apply(path);
            before = listing(home.root.path(), {folder_of(*swapped)});
        }));
        EXPECT_EQ(listing(home.root.path(), {folder_of(*swapped)}), before);
        return end;
    }

    std::string export_of(const Json& end) const
    {
        return read_file(end.at("output_directory").get<std::string>() + "/"
                         + end.at("results").at(0).at("file").get<std::string>());
    }
};

TEST_F(SwappedDuringInspection, APhotoIsMadeFromTheFileOpenedWhateverTakesItsName)
{
    const fs::path photo = home.picture("photo.png");
    const fs::path original = home.root / "original.png";
    fs::copy_file(photo, original);
    const Json plain = run(*job_on(photo), orvane::job_steps());
    ASSERT_EQ(plain["status"], "completed") << plain.dump();

    const Swap swaps[] = {
        {"a FIFO", become_fifo},
        {"another picture", [&](const fs::path& path) { fs::rename(home.picture("other.png", "320x240"), path); }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        const Json end = run_swapped(photo, original, swap);
        EXPECT_EQ(end["status"], "completed") << end.dump();
        const Json& source = end["results"][0]["source"];
        EXPECT_EQ(source["sha256"], plain["results"][0]["source"]["sha256"]);
        EXPECT_EQ(source["width"], 64);
        EXPECT_EQ(export_of(end), export_of(plain));
    }
}

// The probes, the encode and the frame samples all read the file that was
// opened and hashed, whatever takes its name: the export is that file's.
TEST_F(SwappedDuringInspection, AVideoIsMadeFromTheFileOpenedWhateverTakesItsName)
{
    const fs::path clip = orvane::test::make_clip(home.shared / "clip.mp4", {.seconds = 1});
    const fs::path original = home.root / "original.mp4";
    fs::copy_file(clip, original);
    const Json plain = run(*job_on(clip), orvane::job_steps());
    ASSERT_EQ(plain["status"], "completed") << plain.dump();

    const Swap swaps[] = {
        {"a FIFO", become_fifo},
        {"another video",
         [&](const fs::path& path) {
             const fs::path other = orvane::test::make_clip(
                 home.shared / "other.mp4", {.seconds = 2, .size = "96x64", .extra = {"-vf", "negate"}});
             fs::rename(other, path);
         }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        const Json end = run_swapped(clip, original, swap);
        ASSERT_EQ(end["status"], "completed") << end.dump();
        const Json& result = end["results"][0];
        const Json& alone = plain["results"][0];
        EXPECT_EQ(result["source"], alone["source"]);
        EXPECT_EQ(result["validation"], alone["validation"]);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(result["visual_sample"]["samples"][i]["source"], alone["visual_sample"]["samples"][i]["source"]);
        EXPECT_EQ(export_of(end), export_of(plain));
    }
}

// --- the engine program, the other account swapping behind its back ----------------

// The engine's ffprobe, except that when it is given `clip` (held open, so
// named by a descriptor) the clip's name turns into a FIFO first, and
// `marker` says so.
fs::path swapping_probe(const orvane::test::ScratchFolder& folder, const fs::path& clip, const fs::path& marker)
{
    return folder.script("ffprobe",
                         "for last; do :; done\n"
                         "if [ \"$(readlink \"$last\")\" = '"
                             + clip.string() + "' ]; then\n  rm -f '" + clip.string() + "' && mkfifo '" + clip.string()
                             + "' && : > '" + marker.string() + "'\nfi\nexec '" + orvane::test::shared_engine().ffprobe
                             + "' \"$@\"\n");
}

class SwappedSources : public orvane::test::EngineWithJobs {
protected:
    Home home;
    orvane::test::ScratchFolder tools;
    fs::path clip = home.shared / "clip.mp4";
    fs::path marker = tools / "clip-swapped";

    fs::path folder_of(const std::string& job) const { return home.exports / ("orvane-variantes-" + job); }

    void SetUp() override
    {
        env_["ORVANE_FFPROBE"] = swapping_probe(tools, fs::weakly_canonical(clip), marker).string();
        EngineWithJobs::SetUp();
    }
};

TEST_F(SwappedSources, PhotoTurnedFifoFailsAloneAndAClipTurnedFifoIsExportedFromItsOpenFile)
{
    const fs::path photo = home.picture("photo.png");
    orvane::test::make_clip(clip, {.seconds = 1});
    const fs::path next = home.picture("suivante.png");
    Json registered = post_json("/api/sources", Json{{"paths", {photo.string(), clip.string(), next.string()}}});
    ASSERT_EQ(registered["sources"].size(), 3u) << registered.dump();
    std::vector<std::string> ids;
    for (const auto& source : registered["sources"])
        ids.push_back(source["id"]);

    // Between registration and inspection the photo becomes a FIFO; during
    // its probe, the clip does, and the job goes on from the clip it opened.
    become_fifo(photo);
    const std::string id = start_job(
        Json{{"sources", {ids[0], ids[1]}}, {"destination", home.exports.string()}, {"settings", {{"count", 1}}}});
    ASSERT_TRUE(wait_until(60s, [&] { return fs::exists(marker); }));
    const auto before = listing(home.root.path(), {folder_of(id)});

    const Json end = finished(id, 60s);
    EXPECT_EQ(end["status"], "completed_with_errors") << end.dump();
    EXPECT_EQ(end["errors"],
              Json::array({Json{{"source", "photo.png"}, {"variants_skipped", 1}, {"error", kFormatText}}}));
    ASSERT_EQ(end["results"].size(), 1u) << end.dump();
    EXPECT_EQ(end["results"][0]["source"]["name"], "clip.mp4");
    EXPECT_EQ(end["results"][0]["validation"]["decodable"], true);

    const std::string after =
        start_job(Json{{"sources", {ids[2]}}, {"destination", home.exports.string()}, {"settings", {{"count", 1}}}});
    EXPECT_EQ(finished(after)["status"], "completed");
    EXPECT_EQ(listing(home.root.path(), {folder_of(id), folder_of(after)}), before);
}

}  // namespace
