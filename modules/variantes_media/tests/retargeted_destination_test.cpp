// Another account controls the destination, or the folder above it: right
// before each opening of an export it swaps the job's folder (or the
// destination) for a link to it, so that every check still finds the real
// folder, and then points that link at a look-alike tree of its own whose
// render names lead into the user's private folder. The job's renders stay
// in its own folder: nothing is made in the other account's tree or in the
// user's private folder, and the other account reads no render.

#include "support/other_account.hpp"
#include "support/other_user.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"
#include "support/video_fixtures.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/system/output_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

namespace fs = std::filesystem;
using orvane::Batch;
using orvane::Json;
using orvane::test::listing;
using orvane::test::OtherAccount;

// Where the other account stands: owner of the destination, or of the
// folder in which the engine makes the destination.
enum class Placement { destination, parent };

class RetargetedDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string reason = OtherAccount::unavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(secret);
        fs::permissions(secret, fs::perms::owner_all);
        orvane::test::run_ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", (secret / "photo.png").string()});
        orvane::test::make_clip(secret / "clip.mp4", {.seconds = 0.5});
        fs::create_directories(area);
        fs::permissions(area, fs::perms::all | fs::perms::sticky_bit);
        ASSERT_EQ(::chown(area.c_str(), other.uid(), other.uid()), 0);
    }

    // The other account's renameat2(RENAME_EXCHANGE) of `a` and `b`.
    void exchange(const fs::path& a, const fs::path& b) const
    {
        const std::string failure = orvane::test::as_user(other.uid(), [&] {
            return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0
                       ? std::string()
                       : std::string(std::strerror(errno));
        });
        ASSERT_EQ(failure, "") << a << " " << b;
    }

    // Whether the other account can open `file` for reading.
    bool readable_by_other(const fs::path& file) const
    {
        return orvane::test::as_user(other.uid(),
                                     [&] {
                                         const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
                                         if (fd < 0)
                                             return std::string(std::strerror(errno));
                                         ::close(fd);
                                         return std::string("read");
                                     })
               == "read";
    }

    // Every entry under `folder` but those under `skipped`.
    static std::map<std::string, std::string> listing_without(const fs::path& folder, const fs::path& skipped)
    {
        auto entries = listing(folder);
        const std::string prefix = fs::relative(skipped, folder).string();
        std::erase_if(
            entries, [&](const auto& entry) { return entry.first == prefix || entry.first.starts_with(prefix + "/"); });
        return entries;
    }

    // The job's own folder, wherever it stands now.
    static fs::path held_folder(const Batch& job)
    {
        return fs::read_symlink("/proc/self/fd/" + std::to_string(job.output()->folder().fd()));
    }

    // The render folder in work, relative to the job's folder; empty before
    // the first variant.
    static fs::path render_folder(const Batch& job)
    {
        const fs::path folder = held_folder(job);
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().starts_with(".processing-"))
                return fs::relative(entry.path(), folder);
        return {};
    }

    orvane::test::ScratchFolder scratch;
    fs::path secret = scratch / "private";
    fs::path area = scratch / "area";
    OtherAccount other;
};

TEST_F(RetargetedDestination, RendersStayInTheJobsOwnFolder)
{
    struct Case {
        Placement placement;
        const char* source;
    };
    const Case cases[] = {
        {Placement::destination, "photo.png"},
        {Placement::destination, "clip.mp4"},
        {Placement::parent, "photo.png"},
        {Placement::parent, "clip.mp4"},
    };
    int made = 0;
    for (const Case& c : cases) {
        const bool owns_destination = c.placement == Placement::destination;
        SCOPED_TRACE(std::string(c.source) + (owns_destination ? ", destination" : ", parent"));
        const fs::path destination = owns_destination ? area : area / ("made-" + std::to_string(++made));
        // Before the variant's checks: the path still leads to the real
        // folder, through a link to where that folder went.
        bool exchanged = false;
        std::function<void()> exchange_now;
        auto job = Batch::create(orvane::test::shared_engine(), {secret / c.source}, destination,
                                 orvane::Settings({.count = 1}), false, [&](const Json& state) {
                                     if (!exchanged && state["phase"] == "Transformation") {
                                         exchanged = true;
                                         exchange_now();
                                     }
                                 });
        const std::string job_name = "orvane-variantes-" + job->id;
        // What the other account swaps: the job's folder, or the destination.
        const fs::path swapped = owns_destination ? area / job_name : destination;
        const fs::path aside = area / ("aside-" + job->id);
        const fs::path lookalike = area / ("theirs-" + job->id);
        exchange_now = [&] {
            other.link(aside, aside);
            exchange(swapped, aside);
            EXPECT_TRUE(fs::is_symlink(swapped));
        };
        const auto private_before = listing(secret);

        int opens = 0;
        std::map<std::string, std::string> outside;
        // Between the checks and each opening of the export.
        job->before_open = [&] {
            const fs::path work = render_folder(*job);
            if (work.empty())
                return;  // the source's probe
            ++opens;
            // A tree of its own that looks like the job's, whose render
            // names lead into the user's private folder.
            const fs::path fake_work = (owns_destination ? lookalike : lookalike / job_name) / work;
            other.run({"/bin/mkdir", "-p", fake_work.string()});
            if (!fs::is_symlink(fake_work / "render.mp4"))
                other.link(secret / "planted.mp4", fake_work / "render.mp4");
            other.run({"/bin/ln", "-sfnT", lookalike.string(), swapped.string()});
            EXPECT_EQ(fs::canonical(swapped), fs::canonical(lookalike));
            for (const char* render : {"render.png", "render.mp4"})
                EXPECT_FALSE(readable_by_other(held_folder(*job) / work / render)) << render;
            outside = listing_without(area, held_folder(*job));
        };
        orvane::execute_with(*job, orvane::job_steps());

        const Json state = job->snapshot();
        EXPECT_TRUE(exchanged);
        EXPECT_GE(opens, 3);
        EXPECT_EQ(state["completed"], 1) << state["errors"];
        // The job's folder is no longer where the user looks for it.
        EXPECT_EQ(state["status"], "failed");
        EXPECT_EQ(state["errors"], Json::array({Json{{"source", nullptr}, {"error", orvane::kJobFolderTaken}}}));
        EXPECT_EQ(listing(secret), private_before) << "something appeared in the private folder";
        EXPECT_EQ(listing_without(area, held_folder(*job)), outside) << "something appeared outside the job's folder";
        // The export is whole in the job's own folder, and the render folder gone.
        const Json& result = state["results"][0];
        const orvane::FileDescriptor file = job->output()->open_result(result["file"]);
        ASSERT_TRUE(file);
        EXPECT_EQ(orvane::sha256("/proc/self/fd/" + std::to_string(file.get())), result["sha256"]);
        EXPECT_EQ(render_folder(*job), fs::path());
    }
}

}  // namespace
