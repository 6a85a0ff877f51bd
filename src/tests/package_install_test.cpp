// Packages made with Python's tarfile, installed in place of a folder.

#include "cadre/package_install.hpp"
#include "commande_essai.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace orvane::cadre {
namespace {

namespace fs = std::filesystem;
using essai::ecrire;
using essai::lancer;
using essai::lire;

// Python add lines for make_packages: an executable program, a media folder with a page, and a
// relative symlink whose name starts with "./". GOOD adds a version file that matches ANNOUNCED,
// with a final newline, because the doubled backslash reaches Python as \n.
const char* const FILES = R"(
add("orvane", b"nouveau", 0o755)
add("orvane_media", kind=tarfile.DIRTYPE, mode=0o755)
add("orvane_media/ui.html", b"page")
add("./lien", kind=tarfile.SYMTYPE, link="orvane_media/ui.html")
)";
const std::string GOOD = std::string(FILES) + "add('version', b'0.3.0-rc.1+7\\n')\n";

// value() is called without a check, so every text passed here must parse.
SemVer announced(const char* text)
{
    return parse_semver(text).value();
}
const SemVer ANNOUNCED = announced("0.3.0-rc.1+7");

class PackageInstall : public ::testing::Test {
protected:
    // Each test starts from a folder holding an executable orvane with old content and a marker
    // file. Its parent holds nothing else.
    void SetUp() override { make_installed_folder(); }

    fs::path folder() const { return root / "parent" / "app"; }

    void make_installed_folder()
    {
        // Removing first lets tests reset the folder between cases after a successful install.
        fs::remove_all(folder());
        fs::create_directories(folder());
        ecrire((folder() / "orvane").string(), "ancien");
        ecrire((folder() / "marqueur").string(), "là");
        fs::permissions(folder() / "orvane", fs::perms(0755));
    }

    // Gzip tarballs, each holding the entries that its Python lines add; one
    // run of Python makes them all.
    std::vector<fs::path> make_packages(const std::vector<std::string>& entries)
    {
        std::string script =
            "import io, sys, tarfile\n"
            "def add(name, data=b'', mode=0o644, kind=tarfile.REGTYPE, link=''):\n"
            "    i = tarfile.TarInfo(name); i.mode = mode; i.type = kind; i.linkname = link\n"
            "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
            "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n";
        std::vector<fs::path> packages;
        for (const auto& e : entries) {
            packages.push_back(root / ("paquet-" + std::to_string(packages.size()) + ".tar.gz"));
            script += "t = tarfile.open('" + packages.back().string() + "', 'w:gz', format=tarfile.PAX_FORMAT)\n" + e
                      + "\nt.close()\n";
        }
        auto made = lancer({"python3", "-c", script});
        EXPECT_EQ(made.status, 0) << made.text;
        return packages;
    }
    fs::path make_package(const std::string& entries) { return make_packages({entries}).front(); }

    // Tests expect exactly "app" here, which proves no temporary or backup folder was left beside
    // the install.
    std::vector<std::string> beside() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder().parent_path()))
            names.push_back(e.path().filename());
        return names;
    }

    essai::ScratchFolder scratch{"orvane-paquet"};
    fs::path root = scratch.path();
};

// A successful install replaces the folder as a whole. The marker is gone, the symlink reads the
// page, and both the folder and the program keep mode 0755.
TEST_F(PackageInstall, ReplacesTheFolderWhole)
{
    auto installed = install_package(make_package(GOOD), folder(), "orvane", ANNOUNCED);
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

// Each case adds one fault to a valid package, or drops the program: entries or links that leave
// the folder, writing through a link, hard links, special files, a missing, non-executable or
// folder program, or an empty archive. The folder is not reset between cases, since each refusal
// must leave it unchanged and nothing may appear at dehors.
TEST_F(PackageInstall, RefusesPackagesThatLeaveTheFolderOrLackTheProgram)
{
    std::string dehors = (root / "parent" / "dehors").string();
    struct {
        const char* name;
        std::string entries;
    } cases[] = {
        {"parent entry", GOOD + "add('../dehors', b'x')"},
        {"climbing entry", GOOD + "add('orvane_media/../../dehors', b'x')"},
        {"absolute entry", GOOD + "add('" + dehors + "', b'x')"},
        {"absolute link", GOOD + "add('etc', kind=tarfile.SYMTYPE, link='/etc')"},
        {"climbing link", GOOD + "add('haut', kind=tarfile.SYMTYPE, link='../dehors')"},
        {"write through a link", GOOD + "add('ici', kind=tarfile.SYMTYPE, link='.')\nadd('ici/x', b'x')"},
        {"hard link", GOOD + "add('dur', kind=tarfile.LNKTYPE, link='orvane')"},
        {"special file", GOOD + "add('tube', kind=tarfile.FIFOTYPE)"},
        {"no program", "add('autre', b'x', 0o755)\nadd('version', b'0.3.0-rc.1+7')"},
        {"program not executable", "add('orvane', b'x', 0o644)\nadd('version', b'0.3.0-rc.1+7')"},
        {"program is a folder", "add('orvane', kind=tarfile.DIRTYPE, mode=0o755)\nadd('version', b'0.3.0-rc.1+7')"},
        {"empty", ""},
    };
    std::vector<std::string> entries;
    for (const auto& c : cases)
        entries.push_back(c.entries);
    auto packages = make_packages(entries);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto installed = install_package(packages[i], folder(), "orvane", ANNOUNCED);
        EXPECT_FALSE(installed.ok()) << c.name;
        EXPECT_EQ(lire((folder() / "orvane").string()), "ancien") << c.name;
        EXPECT_EQ(lire((folder() / "marqueur").string()), "là") << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"app"}) << c.name;
        EXPECT_FALSE(fs::exists(dehors)) << c.name;
    }
}

// The version file must be a regular, single-line file holding exactly the announced version,
// including pre-release and build. The final newline is optional. Links, folders and oversized
// files are refused.
TEST_F(PackageInstall, InstallsOnlyTheAnnouncedVersion)
{
    struct {
        const char* name;
        std::string version_entry;
        const char* announced;
        bool installs;
    } cases[] = {
        {"same version", "add('version', b'0.2.4\\n')", "0.2.4", true},
        {"without a final newline", "add('version', b'0.3.0-rc.1+7')", "0.3.0-rc.1+7", true},
        {"older package announced as newer", "add('version', b'0.2.4\\n')", "0.3.0", false},
        {"another pre-release", "add('version', b'0.3.0-rc.1+7\\n')", "0.3.0", false},
        {"another build", "add('version', b'0.3.0-rc.1+7\\n')", "0.3.0-rc.1+8", false},
        {"no version file", "", "0.3.0", false},
        {"empty version file", "add('version', b'')", "0.3.0", false},
        {"not a version", "add('version', b'v0.3.0\\n')", "0.3.0", false},
        {"two lines", "add('version', b'0.3.0\\n\\n')", "0.3.0", false},
        {"version in a folder", "add('version', kind=tarfile.DIRTYPE, mode=0o755)", "0.3.0", false},
        {"version through a link", "add('v', b'0.3.0')\nadd('version', kind=tarfile.SYMTYPE, link='v')", "0.3.0",
         false},
        {"oversized version file", "add('version', b'0.3.0\\n' + b' ' * 4096)", "0.3.0", false},
    };
    std::vector<std::string> entries;
    for (const auto& c : cases)
        entries.push_back(std::string(FILES) + c.version_entry);
    // These two packages come after the table's packages and check the exact error texts: one has
    // version 0.2.4 without a newline, the other has no version file.
    entries.push_back(std::string(FILES) + "add('version', b'0.2.4')");
    entries.push_back(FILES);
    auto packages = make_packages(entries);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto installed = install_package(packages[i], folder(), "orvane", announced(c.announced));
        // The error is only read when the install failed.
        EXPECT_EQ(installed.ok(), c.installs) << c.name << ": " << (installed ? "" : installed.error());
        EXPECT_EQ(lire((folder() / "orvane").string()), c.installs ? "nouveau" : "ancien") << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"app"}) << c.name;
        // The folder is rebuilt because successful cases replace it.
        make_installed_folder();
    }
    auto refused = install_package(packages[std::size(cases)], folder(), "orvane", announced("0.3.0"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the package is version 0.2.4, not the announced 0.3.0");
    refused = install_package(packages[std::size(cases) + 1], folder(), "orvane", announced("0.3.0"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the package carries no version");
}

TEST_F(PackageInstall, RefusesDamagedPackages)
{
    auto good = make_package(GOOD);
    std::string bytes = lire(good.string());
    auto damaged = root / "abime.tar.gz";
    // A valid archive cut in half, plain text and an empty file are each refused without touching
    // the folder.
    for (const std::string& content :
         {bytes.substr(0, bytes.size() / 2), std::string("pas une archive"), std::string()}) {
        ecrire(damaged.string(), content);
        EXPECT_FALSE(install_package(damaged, folder(), "orvane", ANNOUNCED).ok());
        EXPECT_EQ(lire((folder() / "orvane").string()), "ancien");
        EXPECT_EQ(beside(), std::vector<std::string>{"app"});
    }
    // A missing package file and a missing target folder are refused too, and nothing is created
    // beside the folder.
    EXPECT_FALSE(install_package(root / "absent.tar.gz", folder(), "orvane", ANNOUNCED).ok());
    EXPECT_FALSE(install_package(good, root / "parent" / "absent", "orvane", ANNOUNCED).ok());
    EXPECT_EQ(beside(), std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace orvane::cadre
