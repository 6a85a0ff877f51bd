// Faults with real processes and real file systems: the engine killed in the
// middle of a job, a destination that fills up, sources that change under a
// running job, an encoder killed from outside, and the parent program gone.
#include "support/running_engine.hpp"
#include "support/public_texts.hpp"
#include "support/shared_engine.hpp"
#include "support/tmpfs.hpp"
#include "support/video_fixtures.hpp"
#include "support/wait_until.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/system/child_process.hpp"
#include "orvane_media/json.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::Json;
using orvane::test::ScratchFolder;

using orvane::test::kFormatText;
using orvane::test::kGeneralText;
using orvane::test::kSpaceText;

using orvane::test::EngineRun;
using orvane::test::noise_picture;
using orvane::test::run_program;
using orvane::test::Tmpfs;
using orvane::test::wait_until;

// One process seen under /proc: its pid and its command-line arguments, split at the NUL bytes
// that separate them in /proc/<pid>/cmdline.
struct Process {
    pid_t pid;
    std::vector<std::string> args;
};

// The live children of `parent`, read from /proc.
std::vector<Process> children_of(pid_t parent)
{
    // Walks every /proc entry and keeps the processes whose parent pid is `parent`, skipping
    // zombies, which have ended but are not yet reaped; each kept process carries its arguments.
    std::vector<Process> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only entries named wholly by digits are processes; entries such as "self" or "meminfo"
        // are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = orvane::test::read_file(entry.path() / "stat");
        // The command name sits in parentheses and may itself hold spaces or ')', so the fields
        // are read after the last ')', not the first.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // After the ')' come the state letter and then the parent pid, so " %c %d" reads both; a
        // stat that yields fewer than two fields is skipped like a foreign or zombie process.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z')
            continue;
        Process child{std::stoi(name), {}};
        const std::string cmdline = orvane::test::read_file(entry.path() / "cmdline");
        // Each argument ends at a NUL: "ffmpeg\0-i\0x\0" gives {"ffmpeg", "-i", "x"}, and `at`
        // lands on the size after the last NUL, so no empty trailing argument is added; without a
        // final NUL, find gives npos, substr takes the rest and `at` jumps to the end.
        for (std::size_t at = 0; at < cmdline.size();) {
            const auto end = cmdline.find('\0', at);
            child.args.push_back(cmdline.substr(at, end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        found.push_back(std::move(child));
    }
    return found;
}

// Exact match on a whole argument, not a substring.
bool has_arg(const Process& p, const std::string& arg)
{
    return std::find(p.args.begin(), p.args.end(), arg) != p.args.end();
}

// Whether one of the child's arguments names `source` through a descriptor
// that the child holds, as the engine hands sources over.
bool reads(const Process& p, const fs::path& source)
{
    // The error_code overloads keep canonical and read_symlink from throwing when a path or
    // descriptor is not there.
    std::error_code ec;
    const fs::path wanted = fs::canonical(source, ec);
    // An argument "/proc/self/fd/N" names the child's own descriptor N; read from this process,
    // "self" would mean the test, so the link is resolved through /proc/<child pid>/fd/N instead.
    const std::string held = "/proc/self/fd/";
    for (const auto& arg : p.args)
        if (arg.starts_with(held)
            && fs::read_symlink("/proc/" + std::to_string(p.pid) + "/fd/" + arg.substr(held.size()), ec) == wanted)
            return true;
    return false;
}

// The engine's encoder (the child that reports progress) reading `source`,
// once it runs: not while the program that starts it is still in its place.
std::optional<Process> encode_of(pid_t engine, const fs::path& source)
{
    // "-progress" marks the encoder among the children; a child still running as /usr/bin/setpriv
    // has the encoder's arguments but has not yet become it, so it is passed over.
    for (auto& child : children_of(engine))
        if (has_arg(child, "-progress") && child.args[0] != "/usr/bin/setpriv" && reads(child, source))
            return child;
    return std::nullopt;
}

// True when the stat has no ')' to parse, or when the state field right after it is 'Z', so a
// zombie counts as gone.
bool process_gone(pid_t pid)
{
    const std::string stat = orvane::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// Short test clip at 25 frames a second; 160x120 unless a size is given.
fs::path clip(const fs::path& file, double seconds, const std::string& size = "160x120")
{
    return orvane::test::make_clip(file, {.seconds = seconds, .size = size, .rate = 25});
}

// Every file under a final name decodes whole, and a video lasts as long as
// its source; every result the manifest lists is on disk.
void expect_whole_exports(const fs::path& output, const std::map<std::string, double>& video_seconds)
{
    // Folders whose names start ".processing-" hold exports still in work and are skipped; only
    // files named "variante-*" count as finished exports and are recorded as "folder/file".
    std::set<std::string> on_disk;
    for (const auto& folder : fs::directory_iterator(output)) {
        if (!folder.is_directory() || folder.path().filename().string().rfind(".processing-", 0) == 0)
            continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            const std::string name = file.path().filename().string();
            if (name.rfind("variante-", 0) != 0)
                continue;
            const std::string relative = folder.path().filename().string() + "/" + name;
            on_disk.insert(relative);
            // FFmpeg decodes the whole file to the null muxer, and -xerror makes it stop with a
            // failing status at the first error, so a torn export shows as a non-zero status or as
            // text on stderr.
            auto [status, errors] = run_program({orvane::test::shared_engine().ffmpeg, "-v", "error", "-xerror",
                                                 "-nostdin", "-i", file.path().string(), "-f", "null", "-"});
            EXPECT_EQ(status, 0) << relative << ": " << errors;
            EXPECT_EQ(errors, "") << relative;
            const std::string source_folder = folder.path().filename().string();
            // Folder names carry a four-character prefix before the source's stem:
            // "001-film".substr(4) gives "film", the key under which the expected video length is
            // looked up; pictures have no key and skip the duration check.
            if (auto seconds = video_seconds.find(source_folder.substr(4)); seconds != video_seconds.end()) {
                Json description = orvane::test::describe(file.path());
                const double duration = std::stod(description["format"]["duration"].get<std::string>());
                // A 2-second source passes with any export lasting from 1.85 to 2.15 seconds.
                EXPECT_NEAR(duration, seconds->second, 0.15) << relative;
            }
        }
    }
    const fs::path manifest_path = output / "manifest.json";
    // A job killed before its first manifest has none, and then only the files on disk are
    // checked.
    if (!fs::exists(manifest_path))
        return;
    // With no callback and exceptions off, the JSON parser gives a discarded value on malformed
    // text instead of throwing, so a half-written manifest fails the assertion with its text
    // shown.
    Json manifest = Json::parse(orvane::test::read_file(manifest_path), nullptr, false);
    ASSERT_FALSE(manifest.is_discarded()) << orvane::test::read_file(manifest_path);
    // Each manifest result's "file" must be one of the "folder/variante-*" paths found on disk.
    for (const auto& result : manifest.at("results"))
        EXPECT_TRUE(on_disk.count(result.at("file").get<std::string>())) << result.dump();
}

// Full paths of every entry at any depth whose file name starts with `prefix`; the tests compare
// the result with an empty vector to show that no temporary folder or half-written manifest is
// left.
std::vector<std::string> names_in(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// An error without "source" gives a null JSON value, which never equals the name, so such errors
// are not counted.
int count_errors(const Json& snapshot, const std::string& source)
{
    int n = 0;
    for (const auto& e : snapshot.at("errors"))
        n += e.value("source", Json()) == source;
    return n;
}

// Unlike count_errors, every result must hold "source" and its "name", or at() throws.
int count_results(const Json& snapshot, const std::string& source)
{
    int n = 0;
    for (const auto& r : snapshot.at("results"))
        n += r.at("source").at("name") == source;
    return n;
}

// ---------------------------------------------------------------------------
// The engine killed with SIGKILL in the middle of a job.

struct KillMoment {
    // Label shown by SCOPED_TRACE for this moment.
    const char* what;
    // Given the engine's pid, the job's snapshot and the job's video source.
    std::function<bool(pid_t, const Json&, const fs::path&)> now;
};

TEST(EngineKilled, MidJobLeavesOnlyWholeExportsAndAParsableManifest)
{
    ScratchFolder tmp, sources, out;
    const fs::path video = clip(sources / "film.mp4", 2);
    const fs::path photo = noise_picture(sources / "photo.png", 400);
    const fs::path picture = noise_picture(sources / "dessin.jpg", 300);
    // Only the video gets a duration check; its key is the folder stem without its prefix.
    const std::map<std::string, double> videos{{"film", 2.0}};

    // Six moments from the job's start to near its end; with three sources and three variants each
    // there are nine exports, so 1, 4 and 6 completed exports fall early, in the middle and late.
    const KillMoment moments[] = {
        {"as the job is made", [](pid_t, const Json&, const fs::path&) { return true; }},
        {"while the first encode runs",
         [](pid_t engine, const Json&, const fs::path& v) { return encode_of(engine, v).has_value(); }},
        {"while an export is checked",
         [](pid_t engine, const Json&, const fs::path&) {
             // An export is being checked when a child of the engine that is not the encoder has
             // an argument naming a "/render.mp4" file.
             for (const auto& child : children_of(engine))
                 if (!has_arg(child, "-progress") && child.args.size() > 1
                     && std::any_of(child.args.begin(), child.args.end(),
                                    [](const std::string& a) { return a.find("/render.mp4") != std::string::npos; }))
                     return true;
             return false;
         }},
        {"after the first export", [](pid_t, const Json& s, const fs::path&) { return s.value("completed", 0) >= 1; }},
        {"between the pictures", [](pid_t, const Json& s, const fs::path&) { return s.value("completed", 0) >= 4; }},
        {"near the end", [](pid_t, const Json& s, const fs::path&) { return s.value("completed", 0) >= 6; }},
    };

    int port = 0;
    // Output folders that existed after a kill; the earliest moments may strike before the folder
    // is made, so at least four of the six are required, not all.
    std::set<std::string> seen_folders;
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        EngineRun studio(tmp.path(), port);
        port = studio.port();  // every later engine takes the same port again
        ASSERT_EQ(studio.get("/api/info", studio.token_header()).status, 200);
        const auto ids = studio.register_paths({video, photo, picture});
        ASSERT_EQ(ids.size(), 3U);
        const std::string id = studio.start_job(ids, out.path(), 3);
        // Taken once before polling, for the moment predicates.
        const pid_t engine = studio.process().pid();

        Json last;
        // The kill is sent from inside the polling predicate, right after a snapshot shows the
        // moment, so the job has as little time as possible to move past it.
        const bool reached = wait_until(120s, [&] {
            last = studio.snapshot(id);
            if (last.contains("elapsed_seconds"))
                return false;  // ended: too late for this moment
            if (!moment.now(engine, last, video))
                return false;
            studio.process().signal(SIGKILL);
            return true;
        });
        ASSERT_TRUE(reached) << last.dump();
        ASSERT_FALSE(last.contains("elapsed_seconds")) << "the job ended before the kill";
        // wait_exit reports death by a signal as the negated signal number.
        EXPECT_EQ(studio.process().wait_exit(10s), -SIGKILL);

        // The job writes into "orvane-variantes-<job id>" under the destination.
        const fs::path output = out / ("orvane-variantes-" + id);
        if (fs::exists(output)) {
            seen_folders.insert(output.string());
            expect_whole_exports(output, videos);
            // Only a kill between making the folder and its first manifest
            // leaves it without one, and then it holds at most the manifest
            // that was being written.
            if (!fs::exists(output / "manifest.json")) {
                // The only file allowed in a folder without a manifest is the manifest being
                // written.
                for (const auto& entry : fs::directory_iterator(output))
                    EXPECT_EQ(entry.path().filename(), "manifest.writing") << moment.what;
            }
        }
    }
    // Four of the six moments must leave a folder behind.
    EXPECT_GE(seen_folders.size(), 4U);

    // A new engine on the same port serves, and a job runs to its end.
    EngineRun studio(tmp.path(), port);
    // The restarted engine must answer on the port used by all the killed ones.
    Json info = studio.get_json("/api/info");
    EXPECT_EQ(info.value("studio_contract_version", 0), 2) << info.dump();
    const auto ids = studio.register_paths({photo});
    // finished() waits until the job has ended and returns its last snapshot.
    Json end = studio.finished(studio.start_job(ids, out.path(), 2));
    EXPECT_EQ(end["status"], "completed") << end.dump();
    expect_whole_exports(end.at("output_directory").get<std::string>(), videos);
}

// The encoder is stopped with SIGSTOP so it cannot finish its work by itself; the engine is then
// killed, and within five seconds the encoder must be gone or a zombie.
TEST(EngineKilled, ItsEncoderEndsWithIt)
{
    ScratchFolder tmp, sources, out;
    const fs::path video = clip(sources / "film.mp4", 3, "320x240");
    EngineRun studio(tmp.path());
    studio.start_job(studio.register_paths({video}), out.path(), 1);
    std::optional<Process> encode;
    ASSERT_TRUE(wait_until(60s, [&] { return (encode = encode_of(studio.process().pid(), video)).has_value(); }));
    // Held still, the encoder cannot end by itself.
    ASSERT_EQ(::kill(encode->pid, SIGSTOP), 0);
    studio.process().signal(SIGKILL);
    EXPECT_EQ(studio.process().wait_exit(10s), -SIGKILL);
    const bool gone = wait_until(5s, [&] { return process_gone(encode->pid); });
    // Kills a leftover encoder so it does not outlive the test.
    if (!gone)
        ::kill(encode->pid, SIGKILL);
    EXPECT_TRUE(gone) << "the encoder outlives the engine";
}

// ---------------------------------------------------------------------------
// The destination on a small file system that fills up while the job runs.

struct FullDisk {
    // Label shown by SCOPED_TRACE.
    const char* what;
    std::uintmax_t left;  // bytes left free once the job's first export is made
    // The final statuses this case accepts.
    std::set<std::string> ends;
};

TEST(FullDestination, ExportsThatDoNotFitFailAndTheRestStaysWhole)
{
    const FullDisk cases[] = {
        {"room for the manifest only", 256 * 1024, {"completed_with_errors"}},
        // The manifest cannot be written either, which fails the job; unless
        // the export in work when the disk filled gives back the pages it had.
        {"not a byte left", 0, {"failed", "completed_with_errors"}},
    };
    ScratchFolder tmp, sources, mount_point;
    const fs::path first = noise_picture(sources / "grain.png", 900);
    const fs::path second = noise_picture(sources / "sable.png", 900);
    const fs::path video = orvane::test::make_clip(
        sources / "pluie.mp4",
        {.seconds = 2, .size = "320x240", .rate = 25, .extra = {"-vf", "noise=alls=80:allf=t", "-crf", "10"}});
    const std::vector<fs::path> all{first, second, video};
    // Three variants of each of the three sources: nine exports in all.
    const int count = 3;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A tmpfs sized by room_for_job for these sources and this count; when it cannot be
        // mounted, the test is skipped with the reason given.
        Tmpfs disk(mount_point.path(), orvane::test::room_for_job(all, count));
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason();
        EngineRun studio(tmp.path());
        const auto ids = studio.register_paths(all);
        ASSERT_EQ(ids.size(), 3U);
        const std::string id = studio.start_job(ids, mount_point.path(), count);
        // Waits for the first finished export, or for the end; the disk is filled only after an
        // export exists, so at least one result is on it.
        Json first_export = studio.wait_for(
            id, [](const Json& s) { return s.value("completed", 0) >= 1 || s.contains("elapsed_seconds"); });
        ASSERT_FALSE(first_export.contains("elapsed_seconds")) << first_export.dump();
        // Stops this case if filling the disk recorded a fatal failure.
        ASSERT_NO_FATAL_FAILURE(disk.fill_leaving(c.left));

        Json end = studio.finished(id);
        ASSERT_TRUE(end.contains("elapsed_seconds")) << end.dump();
        EXPECT_TRUE(c.ends.count(end["status"].get<std::string>())) << end.dump();
        EXPECT_GE(end["completed"].get<int>(), 1) << end.dump();
        // Filling the disk must cost at least one error, and every error must carry the full-disk
        // text.
        ASSERT_FALSE(end["errors"].empty());
        // The encoder's failure reads as a full disk as well as the engine's
        // own writes do.
        for (const auto& e : end["errors"])
            EXPECT_EQ(e["error"], kSpaceText) << e.dump();
        // A failed manifest write may end the job before any export fails.
        if (end["status"] == "completed_with_errors") {
            EXPECT_GE(end["failed"].get<int>(), 1) << end.dump();
            EXPECT_EQ(end["completed"].get<int>() + end["failed"].get<int>(), end["total"].get<int>()) << end.dump();
            // All three variants of the noisy video fail.
            EXPECT_EQ(count_errors(end, "pluie.mp4"), 3) << end.dump();
        }

        const fs::path output = end.at("output_directory").get<std::string>();
        expect_whole_exports(output, {{"pluie", 2.0}});
        EXPECT_EQ(names_in(output, ".processing-"), std::vector<std::string>{});
        EXPECT_EQ(names_in(output, "manifest.writing"), std::vector<std::string>{});
        Json manifest = Json::parse(orvane::test::read_file(output / "manifest.json"), nullptr, false);
        ASSERT_FALSE(manifest.is_discarded());
        EXPECT_NE(manifest["status"], "completed") << manifest.dump();
        // With no byte left, the manifest may be one written earlier, so it is compared with the
        // final snapshot only when room was left.
        if (c.left > 0) {
            EXPECT_EQ(manifest["status"], end["status"]);
            EXPECT_EQ(manifest["results"], end["results"]);
            EXPECT_EQ(manifest["errors"], end["errors"]);
        }
        // The engine goes on serving.
        EXPECT_EQ(studio.get("/api/info", studio.token_header()).status, 200);
    }
}

// The disk fills from the job's own observer, with the worker between the
// first export and its manifest: which exports fail is known.
TEST(FullDestination, EveryExportAfterTheDiskFilledReadsAsAFullDisk)
{
    // The observer runs in the worker between an export and its manifest, so filling the disk
    // there makes exactly variants 2 and 3 fail.
    ScratchFolder sources, mount_point;
    const fs::path picture = noise_picture(sources / "grain.png", 600);
    const fs::path video = orvane::test::make_clip(
        sources / "pluie.mp4",
        {.seconds = 2, .size = "320x240", .rate = 25, .extra = {"-vf", "noise=alls=80:allf=t", "-crf", "10"}});
    const int count = 3;
    // The picture has no duration to check; the video must last its 2 seconds.
    const std::pair<fs::path, std::map<std::string, double>> cases[] = {{picture, {}}, {video, {{"pluie", 2.0}}}};
    for (const auto& [source, video_seconds] : cases) {
        SCOPED_TRACE(source.filename().string());
        Tmpfs disk(mount_point.path(), orvane::test::room_for_job({source}, count));
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason();
        bool filled = false;
        // Batch runs in this process, and its observer receives each state; `filled` makes the
        // disk fill only once, at the first state that shows one completed export, leaving 64 KiB.
        auto job = orvane::Batch::create(orvane::test::shared_engine(), {source}, mount_point.path(),
                                         orvane::Settings({.count = count}), false, [&](const Json& state) {
                                             if (!filled && state["completed"] == 1) {
                                                 filled = true;
                                                 disk.fill_leaving(64 * 1024);
                                             }
                                         });
        job->start();
        // Waits up to 300 seconds for the job's worker to end; a timeout fails the test before the
        // snapshot is read.
        ASSERT_TRUE(job->wait_for_worker(300s));
        // The snapshot in its public form, the one the checks below compare with the manifest.
        const Json end = orvane::instantane_public(job->snapshot());
        EXPECT_TRUE(filled);
        EXPECT_EQ(end["status"], "completed_with_errors") << end.dump();
        EXPECT_EQ(end["completed"], 1);
        EXPECT_EQ(end["failed"], 2);
        const std::string name = source.filename().string();
        // Exactly two errors, for variants 2 and 3 in that order, each with the full-disk text.
        EXPECT_EQ(end["errors"], Json::array({Json{{"source", name}, {"variant", 2}, {"error", kSpaceText}},
                                              Json{{"source", name}, {"variant", 3}, {"error", kSpaceText}}}));

        const fs::path output = end.at("output_directory").get<std::string>();
        expect_whole_exports(output, video_seconds);
        EXPECT_EQ(names_in(output, ".processing-"), std::vector<std::string>{});
        Json manifest = Json::parse(orvane::test::read_file(output / "manifest.json"), nullptr, false);
        ASSERT_FALSE(manifest.is_discarded());
        EXPECT_EQ(manifest["status"], "completed_with_errors");
        EXPECT_EQ(manifest["results"], end["results"]);
        EXPECT_EQ(manifest["errors"], end["errors"]);
    }
}

// ---------------------------------------------------------------------------
// Sources that change while the job runs, and an encoder killed from outside.

class ChangingSources : public ::testing::Test {
protected:
    // Scratch folders for the engine, the sources and the destination, made anew for each test.
    ScratchFolder tmp_, sources_, out_;
    // Path of a source file in the sources folder.
    fs::path at(const std::string& name) const { return sources_ / name; }
};

// The job is four sources with two variants each; while the video is encoded, one picture is
// deleted and another cut to half its size.
TEST_F(ChangingSources, ADeletedOrTruncatedSourceFailsAloneAndTheJobGoesOn)
{
    const fs::path first = clip(at("avant.mp4"), 3, "320x240");
    const fs::path deleted = noise_picture(at("efface.png"), 200);
    const fs::path truncated = noise_picture(at("coupe.png"), 200);
    const fs::path last = noise_picture(at("apres.png"), 200);
    EngineRun studio(tmp_.path());
    const auto ids = studio.register_paths({first, deleted, truncated, last});
    ASSERT_EQ(ids.size(), 4U);
    const int count = 2;
    const std::string id = studio.start_job(ids, out_.path(), count);

    // While the first source is encoded, the later ones change.
    ASSERT_TRUE(wait_until(60s, [&] { return encode_of(studio.process().pid(), first).has_value(); }));
    // Both later sources change before the job reaches them.
    fs::remove(deleted);
    fs::resize_file(truncated, fs::file_size(truncated) / 2);

    Json end = studio.finished(id);
    EXPECT_EQ(end["status"], "completed_with_errors") << end.dump();
    EXPECT_EQ(count_results(end, "avant.mp4"), count) << end.dump();
    EXPECT_EQ(count_results(end, "apres.png"), count) << end.dump();
    EXPECT_EQ(count_results(end, "efface.png"), 0);
    EXPECT_EQ(count_results(end, "coupe.png"), 0);
    // Each failed picture counts both of its variants: 2 × 2 = 4 failures.
    EXPECT_EQ(end["failed"], 2 * count);
    for (const char* name : {"efface.png", "coupe.png"}) {
        ASSERT_EQ(count_errors(end, name), 1) << name << end.dump();
        for (const auto& e : end["errors"]) {
            if (e["source"] == name) {
                // The "error" field is copied from the error itself, so only the error's shape is
                // checked: its source, the two skipped variants, and no other field.
                EXPECT_EQ(e, Json({{"source", name}, {"variants_skipped", count}, {"error", e["error"]}})) << e.dump();
            }
        }
    }
    expect_whole_exports(end.at("output_directory").get<std::string>(), {{"avant", 3.0}});
}

// The job holds the video open from its inspection to its last export: a
// deleted video is still exported whole from that file; a truncated one fails
// its later exports.
TEST_F(ChangingSources, AVideoChangedDuringItsEncodeFailsItsLaterExportsUnlessOnlyItsNameWent)
{
    // One change to a video under encode; `still_whole` says whether all its exports must still
    // succeed.
    struct Change {
        const char* what;
        std::function<void(const fs::path&)> apply;
        bool still_whole;
    };
    // Deletion removes only the name; truncation cuts the file to a third of its size.
    const Change changes[] = {
        {"deleted", [](const fs::path& p) { fs::remove(p); }, true},
        {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }, false},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // Names taken from the change keep the two cases' sources apart within the shared sources
        // folder.
        const fs::path changed = clip(at(std::string(change.what) + ".mp4"), 4, "320x240");
        const fs::path next = noise_picture(at(std::string(change.what) + "-suite.png"), 200);
        EngineRun studio(tmp_.path());
        const auto ids = studio.register_paths({changed, next});
        ASSERT_EQ(ids.size(), 2U);
        const int count = 3;
        const std::string id = studio.start_job(ids, out_.path(), count);
        ASSERT_TRUE(wait_until(60s, [&] { return encode_of(studio.process().pid(), changed).has_value(); }));
        change.apply(changed);

        Json end = studio.finished(id);
        const std::string name = changed.filename().string();
        EXPECT_EQ(count_results(end, next.filename().string()), count) << end.dump();
        // The map key is the video's stem, "deleted" or "truncated".
        expect_whole_exports(end.at("output_directory").get<std::string>(), {{change.what, 4.0}});
        if (change.still_whole) {
            EXPECT_EQ(end["status"], "completed") << end.dump();
            EXPECT_EQ(count_results(end, name), count) << end.dump();
            continue;
        }
        EXPECT_EQ(end["status"], "completed_with_errors") << end.dump();
        // The encode in work may still finish from the open file; none after it can.
        EXPECT_LE(count_results(end, name), 1) << end.dump();
        EXPECT_EQ(count_results(end, name) + count_errors(end, name), count) << end.dump();
        for (const auto& e : end["errors"]) {
            EXPECT_EQ(e["source"], name);
            EXPECT_TRUE(e.contains("variant")) << e.dump();
            // FFmpeg's own failure, or a shortened export that the check refuses.
            EXPECT_TRUE(e["error"] == kGeneralText || e["error"] == kFormatText) << e.dump();
        }
    }
}

// Three variants of one video; the encoder of whichever variant is in work is killed with SIGKILL,
// and only that variant must fail.
TEST_F(ChangingSources, AnEncoderKilledFromOutsideFailsThatExportOnly)
{
    const fs::path video = clip(at("film.mp4"), 3, "320x240");
    EngineRun studio(tmp_.path());
    const auto ids = studio.register_paths({video});
    ASSERT_EQ(ids.size(), 1U);
    const std::string id = studio.start_job(ids, out_.path(), 3);
    std::optional<Process> encode;
    ASSERT_TRUE(wait_until(60s, [&] { return (encode = encode_of(studio.process().pid(), video)).has_value(); }));
    // The variant in work, from "film.mp4 · k/3", set before its encode starts.
    const std::string current = studio.snapshot(id).at("current");
    const int variant = current.at(current.size() - 3) - '0';
    // The encoder gets SIGKILL directly; the engine is left running.
    ASSERT_EQ(::kill(encode->pid, SIGKILL), 0);

    Json end = studio.finished(id);
    EXPECT_EQ(end["status"], "completed_with_errors") << end.dump();
    EXPECT_EQ(end["completed"], 2) << end.dump();
    EXPECT_EQ(end["failed"], 1);
    EXPECT_EQ(end["errors"],
              Json::array({Json{{"source", "film.mp4"}, {"variant", variant}, {"error", kGeneralText}}}));
    const fs::path output = end.at("output_directory").get<std::string>();
    expect_whole_exports(output, {{"film", 3.0}});
    // No file under the killed variant's final name, such as "001-film/variante-002.mp4".
    EXPECT_FALSE(fs::exists(output / "001-film" / ("variante-00" + std::to_string(variant) + ".mp4")));
    EXPECT_EQ(names_in(output, ".processing-"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The program that started the engine killed while a job runs.

TEST(ParentKilled, EngineEndsItselfCancelsTheJobAndRemovesItsUploads)
{
    // The engine is given the pid of a "sleep 600" child as its parent, with an uploaded file in
    // its imports folder; killing that child while a job runs must make the engine exit with
    // status 0 within five seconds, remove the imports folder and leave a "cancelled" manifest.
    ScratchFolder tmp, sources, out;
    const fs::path video = clip(sources / "long.mp4", 6, "320x240");
    orvane::ChildProcess parent({"sleep", "600"});
    EngineRun studio(tmp.path(), 0, {{"ORVANE_PARENT_PID", std::to_string(parent.pid())}});
    // Uploading a file makes the engine create its "orvane-media-imports-*" folder under the
    // temporary folder.
    ASSERT_EQ(studio.put_file("copie.mp4", orvane::test::read_file(video.string())), 201);
    fs::path uploads;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        if (entry.path().filename().string().rfind("orvane-media-imports-", 0) == 0)
            uploads = entry.path();
    // The imports folder must exist and hold the upload, or the check that it is removed later
    // would prove nothing.
    ASSERT_FALSE(uploads.empty());
    ASSERT_FALSE(fs::is_empty(uploads));

    const auto ids = studio.register_paths({video});
    const std::string id = studio.start_job(ids, out.path(), 3);
    ASSERT_TRUE(wait_until(60s, [&] { return encode_of(studio.process().pid(), video).has_value(); }));
    parent.signal(SIGKILL);
    // Reaps the killed child, so its pid no longer names a process.
    parent.wait();

    // The engine ends by itself, not by a signal, so its exit status is 0.
    EXPECT_EQ(studio.process().wait_exit(5s), 0);
    EXPECT_FALSE(fs::exists(uploads));
    const fs::path output = out / ("orvane-variantes-" + id);
    Json manifest = Json::parse(orvane::test::read_file(output / "manifest.json"), nullptr, false);
    EXPECT_EQ(manifest.value("status", ""), "cancelled") << manifest.dump();
    EXPECT_EQ(names_in(output, ".processing-"), std::vector<std::string>{});
    // Exports finished before the cancel must still be whole, and the video must keep its 6
    // seconds.
    expect_whole_exports(output, {{"long", 6.0}});
}

}  // namespace
