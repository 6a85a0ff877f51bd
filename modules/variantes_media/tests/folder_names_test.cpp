// The public text of a failure follows the failure, whatever the names of the
// user's folders hold: folders named with the words that choose the public
// texts, each holding sources that fail for another reason, in real jobs.
#include "support/image_fixtures.hpp"
#include "support/public_texts.hpp"
#include "support/running_engine.hpp"
#include "support/tmpfs.hpp"
#include "support/video_fixtures.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::Json;
using orvane::test::EngineRun;
using orvane::test::noise_picture;
using orvane::test::ScratchFolder;

// One name for each word of the public table, the plain one first.
const std::vector<std::string> kFolderNames{
    "photos",      "applications-du-jour", "Mon espace", "Espace de travail", "disk space", "Mises à jour",
    "destination", "Permissions",          "Accès",      "autorisé",          "format",     "HEIC",
    "HDR",         "dimensions",           "pixels",     "profondeur",        "annulé",
};

// A picture that the engine may open but not read, and a folder that it may
// not search: root is refused them once it has lost the right to pass over
// permissions.
const std::vector<std::string> kWithoutOverride{"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};

struct Failing {
    const char* kind;
    std::string expected;
};

// Sources that fail at their inspection, three in each folder: an
// unreadable photo, a damaged photo, and a damaged video that ffprobe
// fails on.
TEST(FolderNames, ChooseNoPublicTextOfASourceThatFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "losing the right to pass over permissions needs root";
    const Failing kinds[] = {
        {"unreadable photo", orvane::test::kFolderText},
        {"damaged photo", orvane::test::kGeneralText},
        {"damaged video", orvane::test::kGeneralText},
    };
    ScratchFolder tmp, sources, destination;
    const std::string whole_jpeg = image_fixtures::read_bytes(noise_picture(sources / "entière.jpg", 320));
    const std::string whole_clip = image_fixtures::read_bytes(orvane::test::make_clip(sources / "entier.mp4"));

    std::vector<fs::path> paths;
    for (const auto& name : kFolderNames) {
        const fs::path folder = sources / name;
        fs::create_directory(folder);
        const fs::path unreadable = noise_picture(folder / "photo.png", 64);
        fs::permissions(unreadable, fs::perms::none);
        image_fixtures::write_bytes(folder / "abîmée.jpg", whole_jpeg.substr(0, whole_jpeg.size() / 3));
        image_fixtures::write_bytes(folder / "film.mp4", whole_clip.substr(whole_clip.size() / 2));
        paths.insert(paths.end(), {unreadable, folder / "abîmée.jpg", folder / "film.mp4"});
    }

    EngineRun studio(tmp.path(), 0, {}, kWithoutOverride);
    const auto ids = studio.register_paths(paths);
    ASSERT_EQ(ids.size(), paths.size());
    const Json end = studio.finished(studio.start_job(ids, destination.path(), 1));
    ASSERT_EQ(end["status"], "completed_with_errors") << end.dump();
    ASSERT_EQ(end["errors"].size(), paths.size()) << end.dump();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& kind = kinds[i % 3];
        EXPECT_EQ(end["errors"][i]["error"], kind.expected) << kind.kind << " in " << paths[i].parent_path();
    }
}

// A path that cannot be searched is refused at its registration.
TEST(FolderNames, ChooseNoPublicTextOfARefusedRegistration)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "losing the right to pass over permissions needs root";
    ScratchFolder tmp, sources;
    EngineRun studio(tmp.path(), 0, {}, kWithoutOverride);
    for (const auto& name : kFolderNames) {
        const fs::path closed = sources / name / "fermé";
        fs::create_directories(closed);
        noise_picture(closed / "photo.png", 32);
        fs::permissions(closed, fs::perms::none);
        const Json answer = studio.post_json("/api/sources", Json{{"paths", {(closed / "photo.png").string()}}});
        EXPECT_EQ(studio.last_status(), 400) << name;
        EXPECT_EQ(answer, (Json{{"error", orvane::test::kFolderText}})) << name;
    }
}

// A destination that fills up while the job runs, in a folder named with the
// first word of the table, for sources named with the others: every export
// that does not fit reads as a full disk.
TEST(FolderNames, ChooseNoPublicTextOfAFullDisk)
{
    ScratchFolder tmp, sources, mount_parent;
    std::vector<fs::path> paths{noise_picture(sources / "premier.png", 600)};
    for (const auto& name : kFolderNames)
        paths.push_back(noise_picture(sources / (name + ".png"), 600));
    const int count = 2;
    const fs::path mount_point = mount_parent / "applications-du-jour";
    fs::create_directory(mount_point);
    orvane::test::Tmpfs disk(mount_point, orvane::test::room_for_job(paths, count));
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();

    EngineRun studio(tmp.path());
    const auto ids = studio.register_paths(paths);
    ASSERT_EQ(ids.size(), paths.size());
    const std::string id = studio.start_job(ids, mount_point, count);
    const Json first = studio.wait_for(
        id, [](const Json& s) { return s.value("completed", 0) >= 1 || s.contains("elapsed_seconds"); });
    ASSERT_FALSE(first.contains("elapsed_seconds")) << first.dump();
    // Room for the manifest, none for an export.
    ASSERT_NO_FATAL_FAILURE(disk.fill_leaving(256 * 1024));

    const Json end = studio.finished(id);
    EXPECT_EQ(end["status"], "completed_with_errors") << end.dump();
    ASSERT_GE(end["errors"].size(), kFolderNames.size()) << end.dump();
    for (const auto& error : end["errors"])
        EXPECT_EQ(error["error"], orvane::test::kSpaceText) << error.dump();
}

}  // namespace
