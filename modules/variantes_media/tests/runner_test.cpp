/*
 * Tests Batch::run, which starts a child program for a job and can capture its output, report its
 * progress, enforce a time limit and stop it on cancel. Each test gets a new scratch folder and a
 * job on it. program writes shell scripts into that folder, and failure turns the error that run
 * throws into its text. The cases cover output capture, passing held descriptors, launch errors,
 * the trimmed tail of a failed child's error output, progress parsed from out_time_us lines,
 * cancels and time-outs at each stage, and concurrent cancels and snapshots.
 */
#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/held_path.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using orvane::Batch;
using orvane::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test writes small stand-in programs as shell scripts into its folder.
class Runner : public ::testing::Test {
protected:
    // The observer receives the job's snapshots as the state changes. The default observer is
    // empty.
    std::shared_ptr<Batch> make_job(Batch::Observer observer = {})
    {
        return Batch::create(orvane::test::shared_engine(), {folder / "a.mp4"}, folder.path(), orvane::Settings(),
                             false, std::move(observer));
    }

    std::string program(const std::string& name, const std::string& body)
    {
        // Adds a final newline to the body and returns the path of the script.
        return folder.script(name, body + "\n").string();
    }

    // The text of the error that `run` raises.
    template <class Error = orvane::MediaError>
    std::string failure(Batch& target, const std::vector<std::string>& args, double timeout = 7200)
    {
        try {
            target.run(args, std::nullopt, false, timeout);
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    }

    bool wait_for_file(const fs::path& path)
    {
        // Polls every 10 ms for at most 6000 tries, so about a minute.
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(path))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    orvane::test::ScratchFolder folder;
    // Declared after folder, so the folder exists when the job is made in it.
    std::shared_ptr<Batch> job = make_job();
};

TEST_F(Runner, CaptureReturnsTheWholeOutput)
{
    auto tool = program("tool", "printf 'line one\\n\\0binary'; printf 'ignored' >&2");
    // The expected string is built with a length of 16, so the NUL byte is compared. The text
    // written to standard error is not captured.
    EXPECT_EQ(job->run({tool, "x"}, std::nullopt, true), std::string("line one\n\0binary", 16));
    EXPECT_EQ(job->run({tool}), "");
    // The arguments reach printf unchanged through no shell, so "a b" stays one argument and $HOME
    // is not expanded.
    EXPECT_EQ(job->run({"printf", "%s|%s", "a b", "$HOME"}, std::nullopt, true), "a b|$HOME");

    std::string big(300000, 'z');
    auto writer = program("writer", "head -c 300000 /dev/zero | tr '\\0' z");
    // The 300000 bytes are far more than a Linux pipe buffer holds, so run must drain the output
    // while the child is still writing.
    EXPECT_EQ(job->run({writer}, std::nullopt, true), big);
}

// Through the runner, and so through setpriv, a child reads what the job
// holds by its descriptor: a file, or a name in a held folder.
TEST_F(Runner, PassesTheHeldDescriptorsToTheChild)
{
    const fs::path file = folder.write("held.txt", "held file");
    folder.write("named.txt", "named in the folder");
    const orvane::FileDescriptor held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const orvane::FileDescriptor held_folder(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto in_file = orvane::HeldPath::file(held.get());
    const auto in_folder = orvane::HeldPath::in_folder(held_folder.get(), "named.txt");
    // The last argument lists the descriptors that run hands to the child.
    EXPECT_EQ(job->run({"/bin/cat", in_file.text(), in_folder.text()}, std::nullopt, true, 30,
                       {in_file.fd(), in_folder.fd()}),
              "held filenamed in the folder");
    // The same text without its descriptor listed fails with "No such file", so a descriptor
    // reaches the child only when listed.
    EXPECT_NE(failure(*job, {"/bin/cat", in_file.text()}).find("No such file"), std::string::npos);
}

TEST_F(Runner, MissingProgramIsTheSystemError)
{
    try {
        job->run({(folder / "nothing-here").string()});
        FAIL() << "started";
    } catch (const orvane::OsError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
    // The file has no execute bit, which also gives an OsError.
    auto plain = folder.write("not-executable", "#!/bin/sh\n");
    EXPECT_THROW(job->run({plain.string()}), orvane::OsError);
    // Nothing stays recorded: the job runs its next child and can be cancelled.
    EXPECT_EQ(job->run({"true"}), "");
    job->cancel();
}

// A name for messages, the bytes written to standard error, and the expected text after the
// prefix.
struct Tail {
    const char* name;
    std::string errors;
    std::string text;
};

TEST_F(Runner, FailedChildGivesTheEndOfItsErrorOutput)
{
    const std::string prefix = "FFmpeg/ffprobe : ";
    std::string euros;
    // 834 three-byte characters make 2502 bytes, and "ab" brings the total to 2504.
    for (int i = 0; i < 834; ++i)
        euros += "€";
    std::string long_errors;
    for (int i = 0; i < 10000; ++i)
        long_errors += static_cast<char>('a' + i % 26);
    const Tail cases[] = {
        {"empty", "", ""},
        {"short", "Invalid data found\n", "Invalid data found\n"},
        // 2504 bytes: the last 2500 begin with the last two bytes of a "€".
        {"cut inside a character", euros + "ab", "\uFFFD\uFFFD" + euros.substr(6) + "ab"},
        {"invalid bytes",
         "a\xff"
         "b\xe2\x82"
         "c\xed\xa0\x80"
         "d",
         "a\uFFFD"
         "b\uFFFD"
         "c\uFFFD\uFFFD\uFFFD"
         "d"},
        {"10,000 bytes", long_errors, long_errors.substr(10000 - 1200)},
    };
    for (const auto& c : cases) {
        folder.write("errors", c.errors);
        auto tool = program("fail", "cat '" + (folder / "errors").string() + "' >&2; exit 3");
        EXPECT_EQ(failure(*job, {tool}), prefix + c.text) << c.name;
    }

    // 4000 bytes: the last 2500 are 1250 characters, of which 1200 are kept.
    std::string wide;
    for (int i = 0; i < 1000; ++i)
        wide += "é";
    folder.write("errors", wide + wide);
    auto tool = program("fail", "cat '" + (folder / "errors").string() + "' >&2; exit 1");
    std::string kept = failure(*job, {tool}).substr(prefix.size());
    // 1200 * 2 - 2000 = 400 bytes, which are 200 characters, and with the 1000 of wide they make
    // 1200.
    EXPECT_EQ(kept, wide.substr(0, 1200 * 2 - 2000) + wide);

    auto killed = program("killed", "kill -KILL $$");
    // Death by signal with nothing on standard error gives the bare prefix.
    EXPECT_EQ(failure(*job, {killed}), prefix);

    // An encode that found no room on the disk says so first.
    const std::string full =
        "av_interleaved_write_frame(): No space left on device\n"
        "Error writing trailer of /out/render.mp4: No space left on device\n";
    folder.write("errors", full);
    auto no_room = program("no-room", "cat '" + (folder / "errors").string() + "' >&2; exit 1");
    // The French prefix is added to the tail when the errors mention a full disk.
    EXPECT_EQ(failure(*job, {no_room}), "Espace disque insuffisant : " + prefix + full);
}

TEST_F(Runner, ProgressLinesBecomeTheJobsProgress)
{
    std::mutex seen_mutex;
    std::vector<Json> seen;
    auto observed = make_job([&](const Json& snapshot) {
        std::lock_guard guard(seen_mutex);
        seen.push_back({snapshot["fraction"], snapshot["phase"]});
    });
    auto encoder =
        program("encoder",
                "printf 'frame=1\\nout_time_us=N/A\\nout_time_us=-5\\nout_time_us=500000\\n'\n"
                "printf 'out_time=00:00:00.5\\nout_time_us=99999999\\nout_time_us= +250000 \\r\\n'\n"
                "printf 'out_time_us=1_000\\nout_time_us=12x\\nout_time_us=\\nprogress=end\\nout_time_us=750000'");
    // With a 1 s duration, six of the nine out_time_us lines move the progress. 500000 gives 0.5,
    // and 99999999 stops at 0.98. " +250000 " followed by \r gives 0.25, and 1_000 gives 0.001.
    // The final 750000 counts even without a newline, and progress=end does not stop the reading.
    EXPECT_EQ(observed->run({encoder}, 1.0), "");
    ASSERT_EQ(seen.size(), 6U);
    EXPECT_EQ(orvane::dump_answer(seen[0]), R"([0, "Encodage"])");
    EXPECT_EQ(orvane::dump_answer(seen[1]), R"([0.5, "Encodage"])");
    EXPECT_EQ(orvane::dump_answer(seen[2]), R"([0.98, "Encodage"])");
    EXPECT_EQ(orvane::dump_answer(seen[3]), R"([0.25, "Encodage"])");
    EXPECT_EQ(orvane::dump_answer(seen[4]), R"([0.001, "Encodage"])");
    EXPECT_EQ(orvane::dump_answer(seen[5]), R"([0.75, "Encodage"])");

    seen.clear();
    EXPECT_EQ(observed->run({encoder}, 4.0), "");
    ASSERT_EQ(seen.size(), 6U);
    // With a 4 s duration, 500000 µs gives 0.125.
    EXPECT_EQ(orvane::dump_answer(seen[1]), R"([0.125, "Encodage"])");

    // Without a duration, with a zero one, or while capturing, nothing moves.
    seen.clear();
    observed->run({encoder});
    observed->run({encoder}, 0.0);
    observed->run({encoder}, 1.0, true);
    EXPECT_TRUE(seen.empty());
    // The phase set by the earlier runs stays.
    EXPECT_EQ(observed->snapshot()["phase"], "Encodage");
}

TEST_F(Runner, CancelBeforeAnyChildStartsNothing)
{
    auto marker = folder / "started";
    auto tool = program("tool", ": > '" + marker.string() + "'");
    job->cancel();
    // The missing marker below shows that no child started, whether capturing or not.
    EXPECT_EQ(failure<orvane::Cancelled>(*job, {tool}), "Annulé.");
    EXPECT_THROW(job->run({tool}, std::nullopt, true), orvane::Cancelled);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Runner, CancelWhileTheChildRuns)
{
    auto marker = folder / "started";
    auto tool = program("tool", ": > '" + marker.string() + "'\nexec sleep 60");
    std::thread canceller([&] {
        ASSERT_TRUE(wait_for_file(marker));
        job->cancel();
    });
    EXPECT_EQ(failure<orvane::Cancelled>(*job, {tool}), "Annulé.");
    canceller.join();
}

TEST_F(Runner, CancelWhileTheChildIsStarting)
{
    // The cancel lands while the job's lock is held, as it is while `run`
    // starts its child: the child starts, is signalled at once, and the run
    // is cancelled.
    auto tool = program("tool", "exec sleep 60");
    std::promise<std::string> outcome;
    std::thread runner;
    // The job's lock is held throughout this lambda. The 100 ms pause lets run reach the start of
    // its child before the cancel lands.
    job->change_state([&](Json&) {
        runner = std::thread([&] { outcome.set_value(failure<orvane::Cancelled>(*job, {tool})); });
        std::this_thread::sleep_for(100ms);
        job->cancel();
    });
    EXPECT_EQ(outcome.get_future().get(), "Annulé.");
    runner.join();
}

TEST_F(Runner, ChildExitingNormallyAfterACancelIsStillCancelled)
{
    auto marker = folder / "started";
    // The child exits 0 on TERM, yet run still reports the cancel, so the exit status does not
    // override it.
    auto tool = program("tool", "trap 'exit 0' TERM\n: > '" + marker.string() + "'\nwhile :; do sleep 0.05; done");
    std::thread canceller([&] {
        ASSERT_TRUE(wait_for_file(marker));
        job->cancel();
    });
    EXPECT_EQ(failure<orvane::Cancelled>(*job, {tool}), "Annulé.");
    canceller.join();
}

TEST_F(Runner, ChildIgnoringTermIsKilledAfterTheGrace)
{
    auto marker = folder / "started";
    auto tool = program("stubborn", "trap '' TERM\n: > '" + marker.string() + "'\nwhile :; do sleep 0.05; done");
    std::thread canceller([&] {
        ASSERT_TRUE(wait_for_file(marker));
        job->cancel();
    });
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(failure<orvane::Cancelled>(*job, {tool}), "Annulé.");
    // The child ignores TERM, so it ends only after the 2 s grace.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 2s);
    canceller.join();
}

TEST_F(Runner, TimeOut)
{
    auto tool = program("slow", "exec sleep 60");
    EXPECT_EQ(failure(*job, {tool}, 0.2), "Le traitement a dépassé la durée maximale.");

    auto stubborn = program("stubborn", "trap '' TERM\nwhile :; do sleep 0.05; done");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(*job, {stubborn}, 0.2), "Le traitement a dépassé la durée maximale.");
    // 0.2 s until the time-out plus the 2 s grace.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 2200ms);

    // The job goes on: the next child runs normally.
    EXPECT_EQ(job->run({"printf", "ok"}, std::nullopt, true, 30), "ok");
}

TEST_F(Runner, TimeOutThenCancelIsCancelled)
{
    auto marker = folder / "started";
    auto stubborn = program("stubborn", "trap '' TERM\n: > '" + marker.string() + "'\nwhile :; do sleep 0.05; done");
    std::thread canceller([&] {
        ASSERT_TRUE(wait_for_file(marker));
        // A cancel during the grace after a time-out wins, so the result is Cancelled and not the
        // time-out text.
        std::this_thread::sleep_for(1s);  // inside the 2 s grace after the time-out
        job->cancel();
    });
    EXPECT_EQ(failure<orvane::Cancelled>(*job, {stubborn}, 0.2), "Annulé.");
    canceller.join();
}

TEST_F(Runner, CancelsAndSnapshotsFromManyThreads)
{
    auto marker = folder / "started";
    auto tool =
        program("tool", ": > '" + marker.string() + "'\nwhile :; do printf 'out_time_us=1\\n'; sleep 0.01; done");
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t)
        others.emplace_back([&] {
            ASSERT_TRUE(wait_for_file(marker));
            for (int i = 0; i < 50; ++i) {
                job->snapshot();
                std::this_thread::sleep_for(1ms);
            }
            // All four threads cancel, so a repeated cancel must be harmless.
            job->cancel();
        });
    EXPECT_THROW(job->run({tool}, 10.0), orvane::Cancelled);
    for (auto& t : others)
        t.join();
    EXPECT_EQ(job->snapshot()["phase"], "Encodage");
}

}  // namespace
