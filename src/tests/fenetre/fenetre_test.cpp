// A real window under Xvfb: the test program loads a page from a local
// HTTPS server, calls commands, loads assets and reports to the server.

#include "support/enfant_essai.hpp"
#include "support/scratch_folder.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using orvane::essai::Child;
using orvane::essai::ScratchFolder;
using orvane::essai::XvfbDisplay;

// Starts a helper command and fails the current test unless the command exits with status 0 within
// 60 seconds. Its collected output is shown on failure.
void run(const std::vector<std::string>& args)
{
    Child c = Child::start(args, {}, -1, true);
    std::string out = c.read_until_closed(60s);
    ASSERT_EQ(c.wait_for(60s), 0) << args[0] << ": " << out;
}

// Each test gets a fresh scratch folder holding a certificate, a key, an image and a video.
// start() then launches the display, the HTTPS server and the program on one page.
class Fenetre : public ::testing::Test {
protected:
    void SetUp() override
    {
        // assets is the folder passed to the program as ORVANE_ESSAI_ASSETS. Copies of the image
        // go into its .cache subfolder and into the sibling sortie-autre, and the test expects
        // both copies to be refused with 403.
        assets = root / "sortie";
        fs::create_directories(assets / ".cache");
        fs::create_directories(root / "sortie-autre");
        // A self-signed certificate for localhost with a matching subjectAltName, valid for two
        // days. The server uses it with cle.pem, and the program trusts certificat.pem.
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost", "-keyout", (root / "cle.pem").string(), "-out",
             (root / "certificat.pem").string()});
        // A one-frame 48x48 PNG. The test checks its width and compares its byte size with the
        // full and ranged responses.
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=orange:s=48x48", "-frames:v", "1",
             (assets / "image.png").string()});
        fs::copy_file(assets / "image.png", assets / ".cache" / "image.png");
        fs::copy_file(assets / "image.png", root / "sortie-autre" / "image.png");
        // A two-second 96x64 WebM, whose width the page reports as "video".
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "2", "-c:v", "libvpx",
             "-b:v", "200k", (assets / "video.webm").string()});
    }

    // folder must be declared before root, because root is a reference bound to folder.path() and
    // members are initialized in declaration order.
    ScratchFolder folder{"orvane-fenetre"};
    const fs::path& root = folder.path();
    fs::path assets;
    // Starts Xvfb, the HTTPS server and the test program on `page`.
    void start(const std::string& page)
    {
        // The page name is the file name without its extension, e.g. "page.html" gives "page", so
        // the capture is "fenetre-page.png".
        page_name = fs::path(page).stem().string();
        // Wrapping the call in ASSERT_NO_FATAL_FAILURE makes a failed display start return from
        // start() here.
        ASSERT_NO_FATAL_FAILURE(display.start("1400x1000x24"));
        serveur = Child::start({"python3", ORVANE_ESSAI_SERVEUR, (root / "certificat.pem").string(),
                                (root / "cle.pem").string(), ORVANE_ESSAI_PAGES, (root / "requetes.log").string(),
                                rapport().string()});
        // The server's first line of output is taken as its port, and an empty line is treated as
        // failure.
        std::string port = serveur.read_line(30s);
        ASSERT_FALSE(port.empty()) << "the test server gave no port";
        // Removes any capture left by an earlier run, so the later existence check can only pass
        // if this run wrote the file.
        fs::remove(capture());
        // The program gets all of its test inputs through its environment. ASAN_OPTIONS turns off
        // leak detection in the child.
        app = Child::start({ORVANE_ESSAI_APPLICATION}, {{"DISPLAY", display.name()},
                                                        {"ORVANE_ESSAI_ORIGINE", "https://localhost:" + port},
                                                        {"ORVANE_ESSAI_PAGE", page},
                                                        {"ORVANE_ESSAI_CERTIFICAT", (root / "certificat.pem").string()},
                                                        {"ORVANE_ESSAI_ASSETS", assets.string()},
                                                        {"ORVANE_ESSAI_CAPTURE", capture().string()},
                                                        {"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    // Parses the JSON the server wrote to rapport.json. Json::parse throws on a missing or
    // malformed file, so callers check that the file exists first.
    Json report()
    {
        std::ifstream in(rapport());
        return Json::parse(in);
    }

    fs::path rapport() const { return root / "rapport.json"; }
    // The screenshot of the window, kept under the build folder.
    fs::path capture() const { return fs::path(ORVANE_ESSAI_SORTIE) / ("fenetre-" + page_name + ".png"); }

    std::string page_name;
    XvfbDisplay display;
    Child serveur, app;
};

TEST_F(Fenetre, PageCallsAssetsAndExit)
{
    ASSERT_NO_FATAL_FAILURE(start("page.html"));
    std::string sortie = app.read_until_closed(120s);
    int statut = app.wait_for(10s);
    EXPECT_EQ(statut, 0) << sortie;

    // The events in their order, and the second window with a taken label refused.
    auto ready = sortie.find("ready event"), requested = sortie.find("exit requested event"),
         exit = sortie.find("exit event");
    // "exit event" does not occur inside "exit requested event", so the three positions are
    // distinct. Comparing them checks the order: ready, then exit requested, then exit.
    EXPECT_NE(sortie.find("second main: a window with the label `main` already exists"), std::string::npos) << sortie;
    ASSERT_NE(ready, std::string::npos) << sortie;
    ASSERT_NE(exit, std::string::npos) << sortie;
    EXPECT_LT(ready, requested);
    EXPECT_LT(requested, exit);

    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    Json r = report();
    // Prints the whole report alongside every failure that follows.
    SCOPED_TRACE(r.dump(2));
    EXPECT_FALSE(r.contains("exception"));

    // Both scripts ran before the page's first script, in order, after the IPC object.
    EXPECT_EQ(r["ordre"], Json::array({"bureau", "pont"}));
    EXPECT_EQ(r["ipcAvantPont"], true);
    EXPECT_EQ(r["cadre"], Json({{"ordre", nullptr}, {"ipc", false}}));

    // An allowed command reaches the dispatch with its arguments; undefined is left out.
    EXPECT_EQ(r["echo"]["echo"], Json({{"methode", "GET"}, {"texte", "é’·"}, {"nul", nullptr}}));
    EXPECT_EQ(r["echo"]["fenetre"], "main");
    // Commands refused by the ACL are worded differently from an allowed command that dispatch
    // does not handle ("not found") and from an argument that fails to decode.
    EXPECT_EQ(r["refus"]["erreur"], "Command medias_manifeste not allowed by ACL");
    EXPECT_EQ(r["inconnue"]["erreur"], "Command inconnue not allowed by ACL");
    EXPECT_EQ(r["nonTraitee"]["erreur"], "command medias_reveler not found");
    EXPECT_EQ(r["argument"]["erreur"], "invalid args `mode` for command `medias_choisir`: expected a string");

    // Assets: refused before the folder is allowed, then served with ranges.
    EXPECT_EQ(r["avantAutorisation"]["statut"], 403);
    EXPECT_EQ(r["image"]["largeur"], 48);
    EXPECT_EQ(r["entier"]["statut"], 200);
    EXPECT_EQ(r["entier"]["longueur"], fs::file_size(assets / "image.png"));
    // A request for bytes 0-9 gives 206, 10 bytes and the header "bytes 0-9/N", where N is the
    // image size. A range beyond the file gives 416.
    EXPECT_EQ(r["plage"]["statut"], 206);
    EXPECT_EQ(r["plage"]["longueur"], 10);
    EXPECT_EQ(r["plage"]["plage"], "bytes 0-9/" + std::to_string(fs::file_size(assets / "image.png")));
    EXPECT_EQ(r["horsPlage"]["statut"], 416);
    EXPECT_EQ(r["cache"]["statut"], 403);
    EXPECT_EQ(r["dehors"]["statut"], 403);
    EXPECT_EQ(r["video"]["largeur"], 96);

    EXPECT_TRUE(fs::exists(capture()));
    // A capture of more than 1000 bytes is taken as a real image of the window, not an empty or
    // failed write.
    EXPECT_GT(fs::file_size(capture()), 1000u);
}

// The desktop's file chooser, driven by keys: a smoke test of the real picker.
TEST_F(Fenetre, FilePickerAnswersTheWorker)
{
    ASSERT_NO_FATAL_FAILURE(start("choix.html"));
    // The chooser is found by a window title matching the program's name.
    std::string dialog = display.wait_for_window("^orvane_fenetre_essai$", 20s);
    ASSERT_FALSE(dialog.empty()) << "no file chooser appeared";
    std::string choisi = (assets / "image.png").string();
    display.xdotool({"windowfocus", "--sync", dialog});
    // Ctrl+L opens the chooser's location entry. The pauses give the entry time to appear and the
    // typed path time to land before Return.
    display.xdotool({"key", "--window", dialog, "ctrl+l"});
    std::this_thread::sleep_for(500ms);
    display.xdotool({"type", "--delay", "20", choisi});
    std::this_thread::sleep_for(300ms);
    display.xdotool({"key", "Return"});
    std::string sortie = app.read_until_closed(60s);
    EXPECT_EQ(app.wait_for(10s), 0) << sortie;
    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    // The report must hold exactly the one typed path.
    EXPECT_EQ(report(), Json({{"choisis", {choisi}}}));
}

// A restart leaves through the ordinary exit before the new instance starts.
TEST_F(Fenetre, RestartExitsThenStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start("relance.html"));
    std::string sortie = app.read_until_closed(120s);
    EXPECT_EQ(app.wait_for(10s), 0) << sortie;
    auto first_exit = sortie.find("exit event");
    // The search for the second "ready event" starts just past the first one. Both instances'
    // lines arrive in the one output stream read here.
    auto second_ready = sortie.find("ready event", sortie.find("ready event") + 1);
    ASSERT_NE(first_exit, std::string::npos) << sortie;
    ASSERT_NE(second_ready, std::string::npos) << sortie;
    // The first instance's exit event must come before the new instance is ready, and the new
    // instance must also reach its own exit.
    EXPECT_LT(first_exit, second_ready) << sortie;
    EXPECT_NE(sortie.find("exit event", second_ready), std::string::npos) << sortie;
    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    EXPECT_EQ(report(), Json({{"relance", "relancée"}}));
}

// A message dialog answers on another thread; leaving it with Escape is no confirmation.
TEST_F(Fenetre, MessageDialogAnswersOnAnotherThread)
{
    ASSERT_NO_FATAL_FAILURE(start("question.html"));
    std::string dialog = display.wait_for_window("^Question d’essai$", 20s);
    ASSERT_FALSE(dialog.empty()) << "no message dialog appeared";
    display.xdotool({"windowfocus", "--sync", dialog});
    // Escape closes the dialog without confirming, so the expected answer is confirme false, sent
    // from a thread other than the handler's.
    display.xdotool({"key", "--window", dialog, "Escape"});
    std::string sortie = app.read_until_closed(60s);
    EXPECT_EQ(app.wait_for(10s), 0) << sortie;
    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    EXPECT_EQ(report(), Json({{"reponse", {{"confirme", false}, {"autreFil", true}}}}));
}

}  // namespace
