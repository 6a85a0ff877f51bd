// The job's output tree on its own: folders made only where nothing stands,
// results opened only beneath the folder with no link followed, and a
// deletion that never leaves the folder.

#include "support/engine_process.hpp"
#include "support/scratch_folder.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/output_tree.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using orvane::OutputTree;
using orvane::test::read_file;
using orvane::test::tree;

// Each test gets a scratch folder holding elsewhere/folder/kept.txt and elsewhere/secret outside
// the tree; the tests check afterwards that these are unchanged, showing that no operation reached
// past the tree.
class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(elsewhere / "folder");
        std::ofstream(elsewhere / "folder/kept.txt") << "kept";
        std::ofstream(elsewhere / "secret") << "secret";
    }

    // Reads through /proc/self/fd, so the content comes from the descriptor the tree returned and
    // not from a fresh lookup of the path; a null descriptor reads as (none).
    std::string read_result(const OutputTree& output, const std::string& relative)
    {
        orvane::FileDescriptor file = output.open_result(relative);
        if (!file)
            return "(none)";
        return read_file("/proc/self/fd/" + std::to_string(file.get()));
    }

    orvane::test::ScratchFolder scratch;
    fs::path elsewhere = scratch / "elsewhere";
    // Nothing stands at this path until a test makes the tree there.
    fs::path folder = scratch / "orvane-variantes-x";
};

TEST_F(Tree, MakesOnlyWhereNothingStands)
{
    // With a symlink at the tree's path, make throws instead of following it into elsewhere.
    fs::create_symlink(elsewhere / "folder", folder);
    EXPECT_THROW(OutputTree::make(folder), orvane::OsError);
    fs::remove(folder);
    const auto output = OutputTree::make(folder);
    EXPECT_EQ(output->path(), folder);

    const auto made = output->folder().make_folder("001-photo");
    EXPECT_EQ(made.path(), folder / "001-photo");
    fs::create_symlink(elsewhere / "folder", folder / "002-photo");
    fs::create_symlink(elsewhere / "secret", folder / "manifest.writing");
    // Links planted at a subfolder name and at manifest.writing make each creating call throw, and
    // replace_manifest throws too while manifest.writing is a link.
    EXPECT_THROW(output->folder().make_folder("002-photo"), orvane::OsError);
    EXPECT_THROW(output->folder().create_file("manifest.writing"), orvane::OsError);
    EXPECT_THROW(output->replace_manifest("{}"), orvane::OsError);
    // Nothing was written through any of the links.
    EXPECT_EQ(read_file(elsewhere / "secret"), "secret");
    EXPECT_EQ(tree(elsewhere / "folder"), std::vector<std::string>{"kept.txt"});

    const auto work = made.make_private_folder(".processing-");
    struct stat info {};
    ASSERT_EQ(::stat(work.path().c_str(), &info), 0);
    // The private work folder is owner-only, mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(work.path().filename().string().starts_with(".processing-"));
    EXPECT_TRUE(work.reached_by_path());
}

TEST_F(Tree, PublishesOnlyARegularFileOfItsFolderAndNeverOverAName)
{
    const auto output = OutputTree::make(folder);
    const auto source = output->folder().make_folder("001-photo");
    const auto work = source.make_private_folder(".processing-");
    // Publishing a file that does not exist throws MediaError, and so does publishing a symlink at
    // that name.
    EXPECT_THROW(work.publish("render.png", source, "variante-001.png"), orvane::MediaError);
    fs::create_symlink(elsewhere / "secret", work.path() / "render.png");
    EXPECT_THROW(work.publish("render.png", source, "variante-001.png"), orvane::MediaError);
    fs::remove(work.path() / "render.png");

    std::ofstream(work.path() / "render.png") << "pixels";
    fs::create_symlink(elsewhere / "secret", source.path() / "variante-001.png");
    // A link standing at the target name makes publish throw OsError instead of replacing it,
    // while a free name works.
    EXPECT_THROW(work.publish("render.png", source, "variante-001.png"), orvane::OsError);
    work.publish("render.png", source, "variante-002.png");
    EXPECT_EQ(read_file(source.path() / "variante-002.png"), "pixels");
    EXPECT_EQ(read_file(elsewhere / "secret"), "secret");
}

TEST_F(Tree, ReplacesTheManifestInOneRenameWhateverStoodThere)
{
    const auto output = OutputTree::make(folder);
    // Unlike make_folder and publish, the manifest replaces whatever stood at its name, even a
    // link, and the link's target keeps its content.
    fs::create_symlink(elsewhere / "secret", folder / "manifest.json");
    output->replace_manifest("{\"a\": 1}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "manifest.json")));
    EXPECT_EQ(read_file(folder / "manifest.json"), "{\"a\": 1}");
    EXPECT_EQ(read_file(elsewhere / "secret"), "secret");
    output->replace_manifest("{\"a\": 2}");
    EXPECT_EQ(read_file(folder / "manifest.json"), "{\"a\": 2}");
    // No temporary file is left after either replacement.
    EXPECT_EQ(tree(folder), std::vector<std::string>{"manifest.json"});
}

TEST_F(Tree, AClosedTreeTakesNoFurtherWrite)
{
    const auto output = OutputTree::make(folder);
    const auto source = output->folder().make_folder("001-photo");
    const auto work = source.make_private_folder(".processing-");
    std::ofstream(work.path() / "render.png") << "pixels";
    output->replace_manifest("running");
    // close runs its last write once and returns true; a second close returns false without
    // calling its callback.
    EXPECT_TRUE(output->close([&] { output->replace_manifest("cancelled"); }));
    EXPECT_FALSE(output->close([] { ADD_FAILURE() << "a second last write"; }));

    // Once the tree is closed, every creating call throws Cancelled.
    EXPECT_THROW(work.publish("render.png", source, "variante-001.png"), orvane::Cancelled);
    EXPECT_THROW(output->folder().make_folder("002-photo"), orvane::Cancelled);
    EXPECT_THROW(source.make_private_folder(".processing-"), orvane::Cancelled);
    EXPECT_THROW(source.create_file("render.png"), orvane::Cancelled);
    // After close, replace_manifest returns without throwing and changes nothing.
    output->replace_manifest("running");
    EXPECT_EQ(read_file(folder / "manifest.json"), "cancelled");
    // Clearing its work folder adds nothing.
    source.remove(work);
    // The work folder and its render.png are gone, while 001-photo and the manifest remain.
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"001-photo", "manifest.json"}));

    // A last write that fails closes the tree all the same.
    const auto other = OutputTree::make(scratch / "orvane-variantes-y");
    // A last write that throws passes its error out of close, yet the tree is still closed
    // afterwards.
    EXPECT_THROW(other->close([] { throw orvane::OsError(ENOSPC, "manifest.writing"); }), orvane::OsError);
    EXPECT_THROW(other->folder().make_folder("001-photo"), orvane::Cancelled);
}

TEST_F(Tree, OpensResultsOnlyBeneathWithNoLinkFollowed)
{
    const auto output = OutputTree::make(folder);
    fs::create_directories(folder / "001-photo");
    std::ofstream(folder / "001-photo/variante-001.png") << "variant";
    fs::create_symlink(elsewhere / "secret", folder / "001-photo/variante-002.png");
    fs::create_symlink(elsewhere / "folder", folder / "002-photo");
    fs::create_symlink("001-photo", folder / "003-photo");
    ASSERT_EQ(::mkfifo((folder / "001-photo/variante-003.png").c_str(), 0600), 0);
    // Only the regular file reached through real folders opens. Links at the file or at any folder
    // on the way, a FIFO, a folder, .., an absolute path, an empty name and a missing file all
    // give no descriptor.
    const std::pair<std::string, std::string> cases[] = {
        {"001-photo/variante-001.png", "variant"},
        {"001-photo/variante-002.png", "(none)"},
        {"002-photo/kept.txt", "(none)"},
        {"003-photo/variante-001.png", "(none)"},
        {"001-photo/variante-003.png", "(none)"},
        {"001-photo", "(none)"},
        {"001-photo/../../elsewhere/secret", "(none)"},
        {(elsewhere / "secret").string(), "(none)"},
        {"", "(none)"},
        {"001-photo/missing.png", "(none)"},
    };
    for (const auto& [relative, content] : cases)
        EXPECT_EQ(read_result(*output, relative), content) << relative;
}

TEST_F(Tree, RemovalNeverLeavesTheFolder)
{
    auto output = OutputTree::make(folder);
    const auto source = output->folder().make_folder("001-photo");
    std::ofstream(source.path() / "variante-001.png") << "variant";
    fs::create_symlink(elsewhere / "folder", source.path() / "into-a-folder");
    fs::create_symlink(elsewhere / "secret", folder / "onto-a-file");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Links and the FIFO are removed themselves, and nothing they point to is touched.
    output->remove();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(tree(elsewhere), (std::vector<std::string>{"folder", "folder/kept.txt", "secret"}));
    // A folder that is gone counts as deleted.
    EXPECT_NO_THROW(output->remove());

    // Moved aside, with a link in its place: the folder is emptied where it
    // went, and the link stays as it is.
    output = OutputTree::make(folder);
    output->folder().make_folder("001-photo");
    fs::rename(folder, scratch / "aside");
    fs::create_symlink(elsewhere / "folder", folder);
    output->remove();
    // The moved folder itself remains, and only its content is gone.
    EXPECT_TRUE(fs::is_empty(scratch / "aside"));
    EXPECT_TRUE(fs::is_symlink(folder));
    EXPECT_EQ(tree(elsewhere), (std::vector<std::string>{"folder", "folder/kept.txt", "secret"}));
}

TEST_F(Tree, KnowsWhenItsPathNoLongerLeadsToIt)
{
    const auto output = OutputTree::make(folder);
    // Passes while the path leads to the tree's own folder, even through a symlink, and fails once
    // the path leads nowhere or to a different folder.
    EXPECT_NO_THROW(output->check_in_place());
    fs::rename(folder, scratch / "aside");
    EXPECT_THROW(output->check_in_place(), orvane::MediaError);
    fs::create_symlink(scratch / "aside", folder);
    EXPECT_NO_THROW(output->check_in_place());
    fs::remove(folder);
    fs::create_directory(folder);
    // A new folder at the same path is a different folder, so the check fails.
    EXPECT_THROW(output->check_in_place(), orvane::MediaError);
}

}  // namespace
