// Packages made with Python's tarfile, installed in place of a folder.

#include "cadre/package_install.hpp"
#include "commande_essai.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace orvane::cadre {
namespace {

namespace fs = std::filesystem;
using essai::ecrire;
using essai::lancer;
using essai::lire;

const char* const GOOD = R"(
add("orvane", b"nouveau", 0o755)
add("orvane_media", kind=tarfile.DIRTYPE, mode=0o755)
add("orvane_media/ui.html", b"page")
add("./lien", kind=tarfile.SYMTYPE, link="orvane_media/ui.html")
)";

class PackageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-paquet-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        fs::create_directories(folder());
        ecrire((folder() / "orvane").string(), "ancien");
        ecrire((folder() / "marqueur").string(), "là");
        fs::permissions(folder() / "orvane", fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path folder() const { return root / "parent" / "app"; }

    // A gzip tarball holding the entries that the Python lines add.
    fs::path make_package(const std::string& entries) {
        auto package = root / "paquet.tar.gz";
        std::string script =
            "import io, sys, tarfile\n"
            "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT)\n"
            "def add(name, data=b'', mode=0o644, kind=tarfile.REGTYPE, link=''):\n"
            "    i = tarfile.TarInfo(name); i.mode = mode; i.type = kind; i.linkname = link\n"
            "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
            "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n" +
            entries + "\nt.close()\n";
        auto made = lancer({"python3", "-c", script, package.string()});
        EXPECT_EQ(made.status, 0) << made.text;
        return package;
    }

    std::vector<std::string> beside() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder().parent_path())) names.push_back(e.path().filename());
        return names;
    }

    fs::path root;
};

TEST_F(PackageInstall, ReplacesTheFolderWhole) {
    auto installed = install_package(make_package(GOOD), folder(), "orvane");
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(lire((folder() / "orvane").string()), "nouveau");
    EXPECT_EQ(lire((folder() / "orvane_media" / "ui.html").string()), "page");
    EXPECT_EQ(lire((folder() / "lien").string()), "page");
    EXPECT_FALSE(fs::exists(folder() / "marqueur"));
    EXPECT_EQ(beside(), std::vector<std::string>{"app"});
    struct stat s;
    ASSERT_EQ(stat(folder().c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0755u);
    EXPECT_TRUE(fs::status(folder() / "orvane").permissions() == fs::perms(0755));
}

TEST_F(PackageInstall, RefusesPackagesThatLeaveTheFolderOrLackTheProgram) {
    std::string dehors = (root / "parent" / "dehors").string();
    struct {
        const char* name;
        std::string entries;
    } cases[] = {
        {"parent entry", std::string(GOOD) + "add('../dehors', b'x')"},
        {"climbing entry", std::string(GOOD) + "add('orvane_media/../../dehors', b'x')"},
        {"absolute entry", std::string(GOOD) + "add('" + dehors + "', b'x')"},
        {"absolute link", std::string(GOOD) + "add('etc', kind=tarfile.SYMTYPE, link='/etc')"},
        {"climbing link", std::string(GOOD) + "add('haut', kind=tarfile.SYMTYPE, link='../dehors')"},
        {"write through a link",
         std::string(GOOD) + "add('ici', kind=tarfile.SYMTYPE, link='.')\nadd('ici/x', b'x')"},
        {"hard link", std::string(GOOD) + "add('dur', kind=tarfile.LNKTYPE, link='orvane')"},
        {"special file", std::string(GOOD) + "add('tube', kind=tarfile.FIFOTYPE)"},
        {"no program", "add('autre', b'x', 0o755)"},
        {"program not executable", "add('orvane', b'x', 0o644)"},
        {"program is a folder", "add('orvane', kind=tarfile.DIRTYPE, mode=0o755)"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        auto installed = install_package(make_package(c.entries), folder(), "orvane");
        EXPECT_FALSE(installed.ok()) << c.name;
        EXPECT_EQ(lire((folder() / "orvane").string()), "ancien") << c.name;
        EXPECT_EQ(lire((folder() / "marqueur").string()), "là") << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"app"}) << c.name;
        EXPECT_FALSE(fs::exists(dehors)) << c.name;
    }
}

TEST_F(PackageInstall, RefusesDamagedPackages) {
    auto good = make_package(GOOD);
    std::string bytes = lire(good.string());
    auto damaged = root / "abime.tar.gz";
    for (const std::string& content : {bytes.substr(0, bytes.size() / 2), std::string("pas une archive"),
                                       std::string()}) {
        ecrire(damaged.string(), content);
        EXPECT_FALSE(install_package(damaged, folder(), "orvane").ok());
        EXPECT_EQ(lire((folder() / "orvane").string()), "ancien");
        EXPECT_EQ(beside(), std::vector<std::string>{"app"});
    }
    EXPECT_FALSE(install_package(root / "absent.tar.gz", folder(), "orvane").ok());
    EXPECT_FALSE(install_package(good, root / "parent" / "absent", "orvane").ok());
    EXPECT_EQ(beside(), std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace orvane::cadre
