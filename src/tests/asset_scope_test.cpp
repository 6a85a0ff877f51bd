/*
 * Tests AssetScope's two checks: contains works on the path text alone, and admit also resolves
 * the path on disk. Table-driven cases pin down component-wise matching against allowed folders
 * and single allowed files. They also cover refusal of ".." escapes, hidden components and
 * relative paths. Real symlinks in a scratch folder show that admit returns the canonical target
 * only when that target is itself inside. The HostileScope fixture builds one tree in SetUp, and
 * every hostile case runs against it.
 */
#include "cadre/asset_scope.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvane::cadre {
namespace {
namespace fs = std::filesystem;

TEST(AssetScope, MatchesByComponents)
{
    AssetScope scope;
    // One allowed folder and one allowed single file; the table probes around both.
    ASSERT_TRUE(scope.allow_directory("/u/out/orvane-variantes-J").ok());
    ASSERT_TRUE(scope.allow_file("/u/single/.hidden.jpg").ok());
    // Matching is by whole components: a longer last component ("…J2") or a different case ("…j")
    // is outside, while "//" and "." segments normalize away. A ".." leaving the folder is
    // refused, and so is a hidden name below it. "a..jpg" is not a ".." component and passes. An
    // allowed file admits neither its folder nor its siblings.
    struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"/u/out/orvane-variantes-J/001-x/variante-001.jpg", true},
        {"/u/out/orvane-variantes-J", true},
        {"/u/out//orvane-variantes-J/./001-x/a.jpg", true},
        {"/u/out/orvane-variantes-J2/a.jpg", false},
        {"/u/out/orvane-variantes-/a.jpg", false},
        {"/u/out/orvane-variantes-j/a.jpg", false},
        {"/u/out/orvane-variantes-J/../b.jpg", false},
        {"/u/out/orvane-variantes-J/.cache/a.jpg", false},
        {"/u/out/orvane-variantes-J/001-x/.a.jpg", false},
        {"/u/out/orvane-variantes-J/001-x/a..jpg", true},
        {"/u/out", false},
        {"u/out/orvane-variantes-J/a.jpg", false},
        {"/u/single/.hidden.jpg", true},
        {"/u/single/other.jpg", false},
        {"/u/single", false},
    };
    // Each failure prints its path, so the failing row is named.
    for (const auto& c : cases)
        EXPECT_EQ(scope.contains(c.path), c.inside) << c.path;
}

TEST(AssetScope, RefusesRelativeFolders)
{
    AssetScope scope;
    // Only absolute folders are accepted, and an empty path is not absolute; with nothing allowed,
    // even "/" is outside.
    EXPECT_FALSE(scope.allow_directory("relative/out").ok());
    EXPECT_FALSE(scope.allow_directory("").ok());
    EXPECT_FALSE(scope.contains("/"));
}

TEST(AssetScope, FollowsLinksBeforeAdmitting)
{
    essai::ScratchFolder folder("orvane-scope");
    const fs::path& root = folder.path();
    fs::create_directories(root / "allowed");
    fs::create_directories(root / "secret");
    std::ofstream(root / "allowed" / "a.jpg") << "a";
    std::ofstream(root / "secret" / "s.jpg") << "s";
    // link.jpg sits inside the allowed folder but points into secret.
    fs::create_symlink(root / "secret" / "s.jpg", root / "allowed" / "link.jpg");

    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory(root / "allowed").ok());
    EXPECT_EQ(scope.admit(root / "allowed" / "a.jpg"), fs::canonical(root / "allowed" / "a.jpg"));
    // contains judges the link's own path, so it counts as inside; admit follows the link to
    // secret/s.jpg and refuses it.
    EXPECT_TRUE(scope.contains(root / "allowed" / "link.jpg"));
    EXPECT_FALSE(scope.admit(root / "allowed" / "link.jpg"));
    // A file that does not exist cannot be resolved, so it is refused.
    EXPECT_FALSE(scope.admit(root / "allowed" / "missing.jpg"));
    EXPECT_FALSE(scope.admit(root / "secret" / "s.jpg"));
}

// A folder tree with ways out of the allowed folder, and addresses that try them.
class HostileScope : public ::testing::Test {
protected:
    // Each file's content is its own relative path.
    void SetUp() override
    {
        for (const char* folder :
             {"allowed/sub", "allowed/.cache", "allowed-sibling", "secret", ".prive/out", "unique"})
            fs::create_directories(root / folder);
        // "allowed/%2e%2e" is a real file with that literal name, so the cases can show that the
        // scope decodes no percent escapes.
        for (const char* file : {"allowed/a.jpg", "allowed/sub/b.jpg", "allowed/.hidden.jpg", "allowed/.cache/c.jpg",
                                 "allowed/%2e%2e", "allowed-sibling/x.jpg", "secret/s.jpg", ".prive/out/p.jpg",
                                 ".prive/q.jpg", "unique/u.jpg", "unique/v.jpg", "a.jpg"})
            std::ofstream(root / file) << file;
        fs::create_symlink(root / "secret" / "s.jpg", root / "allowed" / "link-out.jpg");
        // A relative link target resolves against the link's folder, so this one also lands in
        // secret.
        fs::create_symlink("../secret/s.jpg", root / "allowed" / "link-out-relative.jpg");
        fs::create_symlink(root / "allowed" / "sub" / "b.jpg", root / "allowed" / "link-in.jpg");
        fs::create_symlink(root / "allowed" / ".cache" / "c.jpg", root / "allowed" / "link-hidden.jpg");
        // Directory links: dir-out leads outside and dir-in stays inside, so paths through them
        // must be resolved component by component.
        fs::create_symlink(root / "secret", root / "allowed" / "dir-out");
        fs::create_symlink(root / "allowed" / "sub", root / "allowed" / "dir-in");
        // dangling points at nothing and loop.jpg at itself, so neither can be canonicalized.
        fs::create_symlink(root / "allowed" / "missing.jpg", root / "allowed" / "dangling.jpg");
        fs::create_symlink(root / "allowed" / "loop.jpg", root / "allowed" / "loop.jpg");
        fs::create_symlink("/etc/passwd", root / "allowed" / "passwd");
        // .prive/out is allowed although its parent is hidden; only hidden components below an
        // allowed folder bar a path. In unique, u.jpg alone is allowed.
        ASSERT_TRUE(scope.allow_directory(root / "allowed").ok());
        ASSERT_TRUE(scope.allow_directory(root / ".prive" / "out").ok());
        ASSERT_TRUE(scope.allow_file(root / "unique" / "u.jpg").ok());
    }
    // scratch is declared before root, so the reference binds to a folder that already exists.
    essai::ScratchFolder scratch{"orvane-scope"};
    const fs::path& root = scratch.path();
    AssetScope scope;
};

TEST_F(HostileScope, ServesOnlyRealFilesInside)
{
    using namespace std::string_literals;
    struct {
        std::string path;    // appended to the root when it does not begin with "/"
        const char* served;  // the real path served, under the root, or nullptr
    } cases[] = {
        {"allowed/a.jpg", "allowed/a.jpg"},
        {"allowed/sub/b.jpg", "allowed/sub/b.jpg"},
        {"allowed//sub/./b.jpg", "allowed/sub/b.jpg"},
        {"allowed/sub/../a.jpg", "allowed/a.jpg"},
        {"allowed/../secret/s.jpg", nullptr},
        {"allowed/sub/../../secret/s.jpg", nullptr},
        {"allowed/../allowed-sibling/x.jpg", nullptr},
        {"allowed/../a.jpg", nullptr},
        {"allowed/../../../../../../etc/passwd", nullptr},
        // Percent-encoding is the server's to undo, once: here it is part of the name.
        {"allowed/%2e%2e/secret/s.jpg", nullptr},
        {"allowed/%2e%2e", "allowed/%2e%2e"},
        {"allowed/..%2fsecret%2fs.jpg", nullptr},
        {"allowed/%2e%2e%2fsecret%2fs.jpg", nullptr},
        {"allowed/.hidden.jpg", nullptr},
        {"allowed/.cache/c.jpg", nullptr},
        {"allowed/./.cache/c.jpg", nullptr},
        {"allowed/sub/../.cache/c.jpg", nullptr},
        {"allowed/link-out.jpg", nullptr},
        {"allowed/link-out-relative.jpg", nullptr},
        {"allowed/link-in.jpg", "allowed/sub/b.jpg"},
        {"allowed/link-hidden.jpg", nullptr},
        {"allowed/dir-out/s.jpg", nullptr},
        {"allowed/dir-out/../a.jpg", nullptr},
        {"allowed/dir-in/b.jpg", "allowed/sub/b.jpg"},
        {"allowed/passwd", nullptr},
        {"allowed/missing.jpg", nullptr},
        {"allowed/dangling.jpg", nullptr},
        {"allowed/loop.jpg", nullptr},
        {"allowed/a.jpg/", nullptr},
        {"allowed-sibling/x.jpg", nullptr},
        {"secret/s.jpg", nullptr},
        {".prive/out/p.jpg", ".prive/out/p.jpg"},
        {".prive/q.jpg", nullptr},
        {".prive/out/../q.jpg", nullptr},
        {"unique/u.jpg", "unique/u.jpg"},
        {"unique/v.jpg", nullptr},
        {"unique", nullptr},
        {"a.jpg", nullptr},
        {"allowed/a.jpg\0.png"s, nullptr},
        {"allowed/a.jpg\0/../../secret/s.jpg"s, nullptr},
        {"secret/s.jpg\0/../../allowed/a.jpg"s, nullptr},
        {"/", nullptr},
        {"/etc/passwd", nullptr},
        {"", nullptr},
        {"\0"s, nullptr},
    };
    for (const auto& c : cases) {
        // Paths starting with "/", the empty one and the NUL-led one are taken as given;
        // everything else gets the root put in front.
        bool relative = !c.path.starts_with("/") && !c.path.empty() && c.path[0] != '\0';
        // String concatenation rather than operator/ keeps "//", ".", ".." and embedded NUL bytes
        // exactly as the case text has them.
        fs::path path = relative ? fs::path(root.string() + "/" + c.path) : fs::path(c.path);
        // An admitted path is compared with the root joined to the expected relative path; on a
        // wrong admission the message prints what was served.
        auto served = scope.admit(path);
        if (c.served)
            EXPECT_EQ(served, root / c.served) << c.path;
        else
            EXPECT_FALSE(served) << c.path << " served " << served.value_or("");
    }
    // Relative paths never match, whatever the working folder.
    EXPECT_FALSE(scope.admit(fs::relative(root / "allowed" / "a.jpg")));
}

}  // namespace
}  // namespace orvane::cadre
