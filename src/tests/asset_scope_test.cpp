#include "cadre/asset_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace orvane::cadre {
namespace {
namespace fs = std::filesystem;

TEST(AssetScope, MatchesByComponents) {
    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory("/u/out/orvane-variantes-J").ok());
    ASSERT_TRUE(scope.allow_file("/u/single/.hidden.jpg").ok());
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
    for (const auto& c : cases) EXPECT_EQ(scope.contains(c.path), c.inside) << c.path;
}

TEST(AssetScope, RefusesRelativeFolders) {
    AssetScope scope;
    EXPECT_FALSE(scope.allow_directory("relative/out").ok());
    EXPECT_FALSE(scope.allow_directory("").ok());
    EXPECT_FALSE(scope.contains("/"));
}

TEST(AssetScope, FollowsLinksBeforeAdmitting) {
    char tmpl[] = "/tmp/orvane-scope-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    fs::path root = tmpl;
    fs::create_directories(root / "allowed");
    fs::create_directories(root / "secret");
    std::ofstream(root / "allowed" / "a.jpg") << "a";
    std::ofstream(root / "secret" / "s.jpg") << "s";
    fs::create_symlink(root / "secret" / "s.jpg", root / "allowed" / "link.jpg");

    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory(root / "allowed").ok());
    EXPECT_TRUE(scope.admits(root / "allowed" / "a.jpg"));
    EXPECT_TRUE(scope.contains(root / "allowed" / "link.jpg"));
    EXPECT_FALSE(scope.admits(root / "allowed" / "link.jpg"));
    EXPECT_FALSE(scope.admits(root / "allowed" / "missing.jpg"));
    EXPECT_FALSE(scope.admits(root / "secret" / "s.jpg"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::cadre
