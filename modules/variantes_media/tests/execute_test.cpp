// The worker's bookkeeping with stand-ins for inspection and rendering: the
// folders and files are real, the render only writes chosen bytes.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "orvane_media/public.hpp"
#include "support/engine_process.hpp"
#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"
#include "support/stand_in_records.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using orvane::Batch;
using orvane::JobSteps;
using orvane::Json;
using orvane::Settings;
namespace fs = std::filesystem;

namespace {

using orvane::test::read_file;

// Collects the object's keys in the order the Json type yields them, so tests can compare field
// order against an expected list, such as elapsed_seconds coming last.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

using orvane::test::tree;

// Reports the largest uintmax_t as free space, so the disk estimate never refuses a job unless a
// test swaps free_space for a tighter budget.
std::uintmax_t no_limit(const fs::path&)
{
    return UINTMAX_MAX;
}

// Each test gets a fresh scratch folder and fixture. Tests reassign bytes_of, during_render or
// free_space before calling run, and steps() reads them at call time through this, so a later
// reassignment still takes effect.
class Execute : public ::testing::Test {
protected:
    orvane::test::ScratchFolder scratch;
    // Neither "deep" nor "out" exists at the start. The tests check when the worker creates them:
    // after a cancel before start, "deep" is still absent, while after a failed disk estimate the
    // destination exists.
    fs::path destination = scratch / "deep" / "out";
    // The bytes the stand-in render writes for one export.
    std::function<std::string(const fs::path& source, const Json& recipe)> bytes_of =
        [](const fs::path& source, const Json& recipe) { return read_file(source) + orvane::signature(recipe); };
    // Called by the stand-in render before it writes, with the render path.
    std::function<void(Batch& job, const fs::path& output)> during_render = [](Batch&, const fs::path&) {};
    // Consulted once per job for the destination folder; DiskEstimate replaces it with exact
    // budgets to probe the boundary.
    std::function<std::uintmax_t(const fs::path&)> free_space = no_limit;
    std::vector<fs::path> rendered;

    JobSteps steps()
    {
        JobSteps s;
        // Ignores the engine and the job; the record depends only on the source, so the same
        // source yields the same recipes.
        s.inspect = [](const orvane::Engine&, const orvane::SourceFile& source, Batch&) {
            return orvane::test::stand_in_source_record(source);
        };
        s.render = [this](const orvane::Engine&, const orvane::SourceFile& source, const Json&,
                          const orvane::TreeFolder& folder, const std::string& name, const Json& recipe, Batch& job,
                          bool) {
            // The worker chooses both parts; the tests show a private ".processing-" folder and a
            // name like "render.png".
            const fs::path output = folder.path() / name;
            rendered.push_back(output);
            // Runs before the file exists, so a hook can observe the job mid-render, cancel it,
            // throw, or plant conflicting files.
            during_render(job, output);
            // Binary mode keeps the bytes as given, so the sha256 reported in the results is the
            // digest of exactly these bytes.
            std::ofstream(output, std::ios::binary) << bytes_of(source.given, recipe);
            return orvane::test::stand_in_render_record(output);
        };
        s.free_space = [this](const fs::path& folder) { return free_space(folder); };
        return s;
    }

    // Puts each source in its own subfolder of the scratch folder. Two sources can then share a
    // file name, such as "photo.jpg" in a and b, while staying distinct paths.
    fs::path source(const std::string& folder, const std::string& name, const std::string& content)
    {
        fs::create_directories(scratch / folder);
        return scratch.write(folder + "/" + name, content);
    }

    // Defaults to two variants per source, a full job, and no display names; the first test shows
    // the name then comes from the file ("photo.JPG"). There is no observer by default, and the
    // job is bound to the shared engine and the fixture's destination.
    std::shared_ptr<Batch> job(const std::vector<fs::path>& sources, Settings settings = Settings({.count = 2}),
                               bool preview = false, std::optional<std::vector<std::string>> names = std::nullopt,
                               Batch::Observer observer = {})
    {
        return Batch::create(orvane::test::shared_engine(), sources, destination, settings, preview,
                             std::move(observer), std::move(names));
    }

    // Runs the whole job on the calling thread and returns the final snapshot.
    Json run(Batch& job) { return orvane::execute_with(job, steps()); }

    // Full jobs write into "orvane-variantes-<id>"; previews use "orvane-preview-<id>", which
    // HundredVariantsAndAPreviewFolder builds by hand.
    fs::path output_of(const Batch& job) const { return destination / ("orvane-variantes-" + job.id); }

    // Reads the manifest from disk, which can differ from the returned snapshot: after a cancel,
    // the snapshot phase is "Annulé" but the manifest's is "Arrêté".
    Json manifest_of(const Batch& job) const { return orvane::parse_json(read_file(output_of(job) / "manifest.json")); }
};

void expect_three_decimals(const Json& seconds)
{
    ASSERT_TRUE(seconds.is_number_float()) << seconds;
    EXPECT_EQ(seconds.get<double>(), orvane::round_to(seconds.get<double>(), 3));
    EXPECT_GE(seconds.get<double>(), 0.0);
}

// A single source with three variants. The folder and file names take a three-digit index and the
// lowercased extension, so "photo.JPG" gives "001-photo/variante-002.jpg".
TEST_F(Execute, CompletedJobWithItsTreeAndResults)
{
    auto a = job({source("a", "photo.JPG", "one")}, Settings({.count = 3}));
    const Json end = run(*a);

    EXPECT_EQ(end["status"], "completed");
    EXPECT_EQ(end["phase"], "Terminé");
    EXPECT_EQ(end["completed"], 3);
    EXPECT_EQ(end["failed"], 0);
    // "current" keeps the last source and the variant counter, here 3 of 3.
    EXPECT_EQ(end["current"], "photo.JPG · 3/3");
    EXPECT_EQ(end["output_directory"], output_of(*a).string());
    EXPECT_EQ(a->directory(), output_of(*a));
    expect_three_decimals(end["elapsed_seconds"]);
    // elapsed_seconds is appended last, after every other field.
    EXPECT_EQ(keys_of(end).back(), "elapsed_seconds");
    EXPECT_EQ(tree(output_of(*a)),
              (std::vector<std::string>{"001-photo", "001-photo/variante-001.jpg", "001-photo/variante-002.jpg",
                                        "001-photo/variante-003.jpg", "manifest.json"}));

    ASSERT_EQ(end["results"].size(), 3u);
    const Json& second = end["results"][1];
    // Each result carries these fields in this fixed order.
    EXPECT_EQ(keys_of(second), (std::vector<std::string>{"source", "variant", "recipe", "file", "elapsed_seconds",
                                                         "validation", "sha256", "visual_sample"}));
    EXPECT_EQ(second["variant"], 2);
    EXPECT_EQ(second["file"], "001-photo/variante-002.jpg");
    EXPECT_EQ(second["source"]["name"], "photo.JPG");
    // Variant numbers start at 1 while recipe indices start at 0: variant 2 is recipe index 1.
    EXPECT_EQ(second["recipe"], orvane::recipe(second["source"], a->settings, 1));
    EXPECT_EQ(second["sha256"], orvane::sha256(output_of(*a) / "001-photo/variante-002.jpg"));
    EXPECT_EQ(end["duplicates"], Json::array());
}

// Each render gets its own fresh ".processing-" folder, mode 0700, inside the source folder, and
// the job is in the "Transformation" phase meanwhile. Each folder is gone once the job ends.
TEST_F(Execute, RendersInAPrivateFolderThatGoes)
{
    during_render = [&](Batch& job, const fs::path& output) {
        const fs::path folder = output.parent_path();
        EXPECT_EQ(folder.parent_path(), output_of(job) / "001-clip");
        EXPECT_TRUE(folder.filename().string().starts_with(".processing-")) << folder;
        EXPECT_EQ(output.filename(), "render.png");
        EXPECT_FALSE(fs::exists(output));
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(job.snapshot()["phase"], "Transformation");
    };
    auto a = job({source("a", "clip.PNG", "x")});
    run(*a);
    ASSERT_EQ(rendered.size(), 2u);
    // Two variants gave two distinct private folders, not one reused folder.
    EXPECT_NE(rendered[0].parent_path(), rendered[1].parent_path());
    for (const auto& path : rendered)
        EXPECT_FALSE(fs::exists(path.parent_path()));
    // The final file is the render itself, linked, not a copy.
    struct stat info {};
    ASSERT_EQ(::stat((output_of(*a) / "001-clip/variante-001.png").c_str(), &info), 0);
    // A link count of one means the render's temporary name was removed after linking, leaving the
    // final name as the only one.
    EXPECT_EQ(info.st_nlink, 1u);
}

TEST_F(Execute, SourceFoldersFromDisplayNames)
{
    const std::string long_stem(100, 'n');
    auto a = job({source("a", "photo.jpg", "one"), source("b", "photo.jpg", "two"), source("c", "x.webp", "3"),
                  source("d", "y.jpeg", "4")},
                 Settings({.count = 1}), false,
                 std::vector<std::string>{"photo.jpg", "photo.jpg", long_stem + ".webp", "E\u0301te\u0301.jpeg"});
    const Json end = run(*a);
    EXPECT_EQ(end["status"], "completed");
    EXPECT_EQ(tree(output_of(*a)),
              (std::vector<std::string>{"001-photo", "001-photo/variante-001.jpg", "002-photo",
                                        "002-photo/variante-001.jpg", "003-" + long_stem.substr(0, 70),
                                        "003-" + long_stem.substr(0, 70) + "/variante-001.webp", "004-E_te_",
                                        "004-E_te_/variante-001.jpeg", "manifest.json"}));
    // The results keep the display name unaltered; only the folder name is rewritten.
    EXPECT_EQ(end["results"][3]["source"]["name"], "E\u0301te\u0301.jpeg");
}

// One hundred variants number up to "variante-100". A preview with count 100 still exports one
// variant per source, into an "orvane-preview-" folder.
TEST_F(Execute, HundredVariantsAndAPreviewFolder)
{
    auto many = job({source("a", "p.png", "x")}, Settings({.count = 100}));
    const Json end = run(*many);
    EXPECT_EQ(end["completed"], 100);
    EXPECT_TRUE(fs::is_regular_file(output_of(*many) / "001-p/variante-100.png"));

    auto preview = job({source("b", "p.png", "x")}, Settings({.count = 100}), true);
    const Json shown = run(*preview);
    EXPECT_EQ(shown["total"], 1);
    EXPECT_EQ(shown["current"], "p.png · 1/1");
    const fs::path folder = destination / ("orvane-preview-" + preview->id);
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"001-p", "001-p/variante-001.png", "manifest.json"}));
    // Variant 1 of the full job and the preview share their recipe.
    EXPECT_EQ(shown["results"][0]["recipe"], end["results"][0]["recipe"]);
}

// The first render plants a file at variant 1's final name; the render folder's grandparent is the
// source folder. The worker keeps the planted file and records an error naming the path. It then
// goes on with variant 2.
TEST_F(Execute, NeverOverwritesAFinalName)
{
    during_render = [&](Batch& job, const fs::path& output) {
        if (rendered.size() == 1)
            std::ofstream(output.parent_path().parent_path() / "variante-001.jpg") << "already here";
    };
    auto a = job({source("a", "photo.jpg", "x")});
    const Json end = run(*a);
    EXPECT_EQ(read_file(output_of(*a) / "001-photo/variante-001.jpg"), "already here");
    EXPECT_EQ(end["status"], "completed_with_errors");
    EXPECT_EQ(end["completed"], 1);
    EXPECT_EQ(end["failed"], 1);
    ASSERT_EQ(end["errors"].size(), 1u);
    const Json& error = end["errors"][0];
    EXPECT_EQ(keys_of(error), (std::vector<std::string>{"source", "variant", "error"}));
    EXPECT_EQ(error["source"], "photo.jpg");
    EXPECT_EQ(error["variant"], 1);
    EXPECT_NE(error["error"].get<std::string>().find("File exists"), std::string::npos) << error;
    EXPECT_NE(error["error"].get<std::string>().find("variante-001.jpg"), std::string::npos) << error;
    // The refused variant is absent from results, so the first result is variant 2.
    EXPECT_EQ(end["results"][0]["file"], "001-photo/variante-002.jpg");
    EXPECT_EQ(tree(output_of(*a) / "001-photo"), (std::vector<std::string>{"variante-001.jpg", "variante-002.jpg"}));
}

// The hook runs during a's render and takes the folder b would use, so b fails as a whole with
// "File exists" while a completes.
TEST_F(Execute, AnExistingSourceFolderFailsThatSource)
{
    during_render = [&](Batch& job, const fs::path&) { fs::create_directories(output_of(job) / "002-b"); };
    auto a = job({source("a", "a.jpg", "1"), source("b", "b.jpg", "2")}, Settings({.count = 1}));
    const Json end = run(*a);
    EXPECT_EQ(end["status"], "completed_with_errors");
    ASSERT_EQ(end["errors"].size(), 1u);
    EXPECT_EQ(end["errors"][0]["source"], "b.jpg");
    EXPECT_NE(end["errors"][0]["error"].get<std::string>().find("File exists"), std::string::npos);
    EXPECT_EQ(end["failed"], 1);
}

TEST_F(Execute, DiskEstimate)
{
    const fs::path photo = source("a", "photo.jpg", std::string(1000, 'x'));
    const fs::path missing = scratch / "missing.jpg";
    // Traced: (1000 bytes of photo + 0 for the missing file) × 2 variants × 3 + 100000000 =
    // 100006000 bytes.
    const std::uintmax_t required = (1000 + 0) * 2 * 3 + 100000000;
    fs::path measured;

    free_space = [&](const fs::path& folder) {
        measured = folder;
        return required;
    };
    auto equal = job({photo, missing});
    // Free space equal to the estimate is enough; only a shortfall fails the job.
    EXPECT_NE(run(*equal)["status"], "failed");
    // Space is measured on the destination itself, which therefore already exists by then.
    EXPECT_EQ(measured, destination);

    free_space = [&](const fs::path&) { return required - 1; };
    auto short_by_one = job({photo, missing});
    const Json end = run(*short_by_one);
    // One byte short fails the whole job before any output folder is made, with a job-level error
    // whose source is null.
    EXPECT_EQ(end["status"], "failed");
    EXPECT_EQ(end["phase"], "Erreur");
    EXPECT_EQ(end["errors"], Json::array({Json{{"source", nullptr},
                                               {"error",
                                                "Espace disque insuffisant selon l'estimation prudente. "
                                                "Réduire le lot ou choisir un autre dossier."}}}));
    EXPECT_FALSE(end.contains("output_directory"));
    EXPECT_FALSE(fs::exists(output_of(*short_by_one)));
    EXPECT_TRUE(fs::is_directory(destination));

    // A preview reserves room for one export per source.
    free_space = [&](const fs::path&) { return std::uintmax_t{1000 * 3 + 100000000}; };
    // A preview is estimated at one export per source: 1000 × 3 + 100000000, even with count 2.
    auto preview = job({photo}, Settings({.count = 2}), true);
    EXPECT_EQ(run(*preview)["status"], "completed");
}

// Cancelling a queued job makes run return without creating anything, not even the destination's
// parents. The observer's first snapshot is already "cancelled".
TEST_F(Execute, CancelBeforeTheWorkerStarts)
{
    std::vector<std::string> statuses;
    auto a = job({source("a", "photo.jpg", "x")}, Settings({.count = 2}), false, std::nullopt,
                 [&](const Json& snapshot) { statuses.push_back(snapshot["status"]); });
    a->cancel();
    const Json end = run(*a);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(end["phase"], "Annulé");
    EXPECT_EQ(end["errors"], Json::array());
    expect_three_decimals(end["elapsed_seconds"]);
    EXPECT_FALSE(end.contains("output_directory"));
    EXPECT_FALSE(fs::exists(scratch / "deep"));
    EXPECT_EQ(statuses.front(), "cancelled");
}

// When the destination is a file, making the output folder fails before any manifest exists. The
// job fails with a job-level error, and directory() stays empty.
TEST_F(Execute, UnmakeableOutputFolderFailsWithoutManifest)
{
    // The destination is a file.
    destination = scratch.write("taken", "not a folder");
    auto a = job({source("a", "photo.jpg", "x")});
    Json end = run(*a);
    EXPECT_EQ(end["status"], "failed");
    ASSERT_EQ(end["errors"].size(), 1u);
    EXPECT_TRUE(end["errors"][0]["source"].is_null());
    EXPECT_FALSE(end.contains("output_directory"));
    expect_three_decimals(end["elapsed_seconds"]);
    EXPECT_FALSE(a->directory());

    // The output folder exists already: it is left as it was.
    destination = scratch / "dest";
    auto b = job({source("b", "photo.jpg", "x")});
    // A pre-existing output folder is not reused: the job fails with "File exists" and the
    // folder's path, and leaves it empty.
    fs::create_directories(output_of(*b));
    end = run(*b);
    EXPECT_EQ(end["status"], "failed");
    EXPECT_NE(end["errors"][0]["error"].get<std::string>().find("File exists"), std::string::npos);
    EXPECT_NE(end["errors"][0]["error"].get<std::string>().find(output_of(*b).string()), std::string::npos);
    EXPECT_TRUE(fs::is_empty(output_of(*b)));
    EXPECT_FALSE(end.contains("output_directory"));
}

// Every inspection throws, so every source fails with all three variants skipped, reported under
// its display name. The status is "completed_with_errors" rather than "failed", and the manifest
// is still written.
TEST_F(Execute, EverySourceFailing)
{
    JobSteps s = steps();
    s.inspect = [](const orvane::Engine&, const orvane::SourceFile&, Batch&) -> Json {
        throw orvane::MediaError("Impossible de lire les informations du média.");
    };
    auto a = job({source("a", "a.jpg", "1"), source("b", "b.jpg", "2")}, Settings({.count = 3}), false,
                 std::vector<std::string>{"first", "second"});
    const Json end = orvane::execute_with(*a, s);
    EXPECT_EQ(end["status"], "completed_with_errors");
    EXPECT_EQ(end["completed"], 0);
    EXPECT_EQ(end["failed"], end["total"]);
    EXPECT_EQ(end["errors"], Json::array({
                                 Json{{"source", "first"},
                                      {"error", "Impossible de lire les informations du média."},
                                      {"variants_skipped", 3}},
                                 Json{{"source", "second"},
                                      {"error", "Impossible de lire les informations du média."},
                                      {"variants_skipped", 3}},
                             }));
    EXPECT_EQ(tree(output_of(*a)), std::vector<std::string>{"manifest.json"});
    EXPECT_EQ(manifest_of(*a)["status"], "completed_with_errors");
}

TEST_F(Execute, RecipesThatChangeNothingOrRepeat)
{
    // With all four transformations off, a single variant gets the "activate at least one
    // transformation" error. Two such variants are rejected as identical recipes, with both
    // counted as skipped.
    const Settings off({.count = 1, .crop = false, .brightness = false, .contrast = false, .saturation = false});
    auto single = job({source("a", "a.jpg", "1")}, off);
    Json end = run(*single);
    EXPECT_EQ(end["errors"][0]["error"], "Activer au moins une transformation applicable à cette source.");
    EXPECT_EQ(end["failed"], 1);

    const Settings off_twice({.count = 2, .crop = false, .brightness = false, .contrast = false, .saturation = false});
    auto twice = job({source("b", "b.jpg", "1")}, off_twice);
    end = run(*twice);
    EXPECT_EQ(end["errors"][0]["error"],
              "Recettes identiques : activer au moins une variation continue (cadrage ou couleur, par exemple).");
    EXPECT_EQ(end["errors"][0]["variants_skipped"], 2);

    // A layout change alone is a change.
    const Settings square(
        {.count = 1, .layout = "square", .crop = false, .brightness = false, .contrast = false, .saturation = false});
    auto framed = job({source("c", "c.jpg", "1")}, square);
    EXPECT_EQ(run(*framed)["status"], "completed");
    // rendered is shared across the fixture; the two earlier jobs rendered nothing, so this one
    // render is the framed job's.
    EXPECT_TRUE(rendered.size() == 1);
}

// Every render writes the same bytes. Each later file is paired with the one just before it,
// forming a chain rather than a star around the first. All three files are kept.
TEST_F(Execute, DuplicatesFormAChain)
{
    bytes_of = [](const fs::path&, const Json&) { return std::string("same bytes"); };
    auto a = job({source("a", "a.jpg", "1")}, Settings({.count = 3}));
    const Json end = run(*a);
    EXPECT_EQ(end["status"], "completed");
    EXPECT_EQ(end["duplicates"],
              Json::array({Json{{"first", "001-a/variante-001.jpg"}, {"identical", "001-a/variante-002.jpg"}},
                           Json{{"first", "001-a/variante-002.jpg"}, {"identical", "001-a/variante-003.jpg"}}}));
    EXPECT_EQ(tree(output_of(*a) / "001-a").size(), 3u);
}

// The same path twice with two variants each. Result index 2 is the second source's variant 1,
// which gets the same recipe as index 0, so variant n of each source pairs up as duplicates.
TEST_F(Execute, TheSamePhotoTwiceRepeatsAcrossSources)
{
    const fs::path photo = source("a", "photo.jpg", "bytes");
    auto a = job({photo, photo});
    const Json end = run(*a);
    EXPECT_EQ(end["results"][0]["recipe"], end["results"][2]["recipe"]);
    EXPECT_EQ(
        end["duplicates"],
        Json::array({Json{{"first", "001-photo/variante-001.jpg"}, {"identical", "002-photo/variante-001.jpg"}},
                     Json{{"first", "001-photo/variante-002.jpg"}, {"identical", "002-photo/variante-002.jpg"}}}));
}

// The second render leaves a partial file and throws. The error names variant 2, the partial file
// never reaches the source folder, and variant 3 is still rendered.
TEST_F(Execute, AFailedExportLetsTheSourceGoOn)
{
    JobSteps s = steps();
    auto real_render = s.render;
    int calls = 0;
    s.render = [&](const orvane::Engine& engine, const orvane::SourceFile& source, const Json& info,
                   const orvane::TreeFolder& folder, const std::string& name, const Json& recipe, Batch& job,
                   bool preview) -> Json {
        // Counts every render call, so 2 is exactly variant 2 of the only source.
        if (++calls == 2) {
            std::ofstream(folder.path() / name) << "half";
            throw orvane::MediaError("FFmpeg/ffprobe : broken");
        }
        // Every other call goes to the fixture's render, so rendered and bytes_of behave as usual.
        return real_render(engine, source, info, folder, name, recipe, job, preview);
    };
    auto a = job({source("a", "a.jpg", "1")}, Settings({.count = 3}));
    const Json end = orvane::execute_with(*a, s);
    EXPECT_EQ(end["status"], "completed_with_errors");
    EXPECT_EQ(end["completed"], 2);
    EXPECT_EQ(end["failed"], 1);
    EXPECT_EQ(end["errors"],
              Json::array({Json{{"source", "a.jpg"}, {"variant", 2}, {"error", "FFmpeg/ffprobe : broken"}}}));
    EXPECT_EQ(tree(output_of(*a) / "001-a"), (std::vector<std::string>{"variante-001.jpg", "variante-003.jpg"}));
}

// The third render (b's variant 1) cancels and throws Cancelled. That is not an error: both of a's
// variants count as completed, b's folder exists but stays empty, and "current" stops at "b.jpg ·
// 1/2".
TEST_F(Execute, CancelDuringARender)
{
    during_render = [&](Batch& job, const fs::path&) {
        if (rendered.size() == 3) {
            job.cancel();
            throw orvane::Cancelled();
        }
    };
    auto a = job({source("a", "a.jpg", "1"), source("b", "b.jpg", "2")});
    const Json end = run(*a);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(end["phase"], "Annulé");
    EXPECT_EQ(end["completed"], 2);
    EXPECT_EQ(end["failed"], 0);
    EXPECT_EQ(end["errors"], Json::array());
    EXPECT_EQ(end["current"], "b.jpg · 1/2");
    EXPECT_EQ(tree(output_of(*a)), (std::vector<std::string>{"001-a", "001-a/variante-001.jpg",
                                                             "001-a/variante-002.jpg", "002-b", "manifest.json"}));
    const Json written = manifest_of(*a);
    EXPECT_EQ(written["status"], "cancelled");
    EXPECT_EQ(written["phase"], "Arrêté");
    // The returned snapshot and the manifest on disk share the same elapsed time.
    EXPECT_EQ(written["elapsed_seconds"], end["elapsed_seconds"]);
}

// The render finishes writing after the cancel. The worker sees the cancel before linking, so
// nothing completes and the source folder stays empty.
TEST_F(Execute, CancelSeenRightAfterARenderLinksNothing)
{
    during_render = [&](Batch& job, const fs::path&) { job.cancel(); };
    auto a = job({source("a", "a.jpg", "1")});
    const Json end = run(*a);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(end["completed"], 0);
    EXPECT_EQ(tree(output_of(*a)), (std::vector<std::string>{"001-a", "manifest.json"}));
}

TEST_F(Execute, StatusesInOrder)
{
    std::vector<std::string> statuses;
    // Consecutive repeats are collapsed, so the list holds each change of status once.
    auto a = job({source("a", "a.jpg", "1")}, Settings({.count = 1}), false, std::nullopt, [&](const Json& snapshot) {
        const std::string status = snapshot["status"];
        if (statuses.empty() || statuses.back() != status)
            statuses.push_back(status);
    });
    EXPECT_EQ(a->snapshot()["status"], "queued");
    run(*a);
    // Between queued and the end, the observer sees only "running", then "completed".
    EXPECT_EQ(statuses, (std::vector<std::string>{"running", "completed"}));
}

// Four renders run: two for a and two for c; gone.jpg fails before rendering. The manifest read at
// each render shows the state just before it, and no "manifest.writing" is present at those
// moments.
TEST_F(Execute, ManifestAfterEveryStep)
{
    std::vector<Json> seen;
    during_render = [&](Batch& job, const fs::path&) {
        const fs::path folder = output_of(job);
        seen.push_back(orvane::parse_json(read_file(folder / "manifest.json")));
        EXPECT_FALSE(fs::exists(folder / "manifest.writing"));
    };
    auto a = job({source("a", "a.jpg", "1"), scratch / "gone.jpg", source("c", "c.jpg", "3")}, Settings({.count = 2}));
    const Json end = orvane::execute_with(*a, steps());

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0]["status"], "running");
    EXPECT_EQ(seen[0]["results"], Json::array());
    EXPECT_EQ(seen[1]["completed"], 1);
    // The failed second source was written before the third began.
    EXPECT_EQ(seen[2]["failed"], 2);
    EXPECT_EQ(seen[2]["errors"][0]["variants_skipped"], 2);
    EXPECT_EQ(seen[3]["completed"], 3);

    const std::string text = read_file(output_of(*a) / "manifest.json");
    // The final manifest is the public snapshot plus engine_contract_version 2. It is written with
    // two-space indentation and a fixed key order.
    Json expected = orvane::instantane_public(end);
    expected["engine_contract_version"] = 2;
    EXPECT_EQ(text, orvane::dump_manifest(expected));
    EXPECT_EQ(keys_of(orvane::parse_json(text)),
              (std::vector<std::string>{"id", "status", "total", "completed", "failed", "fraction", "current",
                                        "preview", "output_directory", "elapsed_seconds", "studio_contract_version",
                                        "phase", "results", "errors", "duplicates", "engine_contract_version"}));
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \""));
    EXPECT_TRUE(text.ends_with("\"engine_contract_version\": 2\n}"));
    EXPECT_FALSE(fs::exists(output_of(*a) / "manifest.writing"));
    EXPECT_NE(end["errors"][0]["error"].get<std::string>().find("No such file or directory"), std::string::npos);
}

// After the first render, the hook replaces manifest.json with a non-empty folder, so the next
// manifest write fails. The job stops before b and fails with a job-level error. The final write
// also fails, so execute_with throws while the snapshot still records the failure.
TEST_F(Execute, AFailingManifestFailsTheJobAndTheLastWriteRaises)
{
    during_render = [&](Batch& job, const fs::path&) {
        const fs::path manifest = output_of(job) / "manifest.json";
        fs::remove(manifest);
        fs::create_directories(manifest / "blocker");
    };
    auto a = job({source("a", "a.jpg", "1"), source("b", "b.jpg", "2")});
    EXPECT_THROW(run(*a), orvane::OsError);
    const Json end = a->snapshot();
    EXPECT_EQ(end["status"], "failed");
    EXPECT_EQ(end["phase"], "Erreur");
    EXPECT_EQ(end["completed"], 1);
    ASSERT_EQ(end["errors"].size(), 1u);
    EXPECT_TRUE(end["errors"][0]["source"].is_null());
    EXPECT_TRUE(end.contains("elapsed_seconds"));
    EXPECT_EQ(rendered.size(), 1u);
}

}  // namespace
