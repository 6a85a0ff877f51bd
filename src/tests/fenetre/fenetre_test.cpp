// A real window under Xvfb: the test program loads a page from a local
// HTTPS server, calls commands, loads assets and reports to the server.

#include "support/enfant_essai.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using orvane::essai::Child;

void run(const std::vector<std::string>& args) {
    Child c = Child::start(args, {}, -1, true);
    std::string out = c.read_until_closed(60s);
    ASSERT_EQ(c.wait_for(60s), 0) << args[0] << ": " << out;
}

class Fenetre : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-fenetre-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        assets = root / "sortie";
        fs::create_directories(assets / ".cache");
        fs::create_directories(root / "sortie-autre");
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost", "-keyout", (root / "cle.pem").string(), "-out",
             (root / "certificat.pem").string()});
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=orange:s=48x48", "-frames:v", "1",
             (assets / "image.png").string()});
        fs::copy_file(assets / "image.png", assets / ".cache" / "image.png");
        fs::copy_file(assets / "image.png", root / "sortie-autre" / "image.png");
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "2", "-c:v",
             "libvpx", "-b:v", "200k", (assets / "video.webm").string()});
    }

    void TearDown() override { fs::remove_all(root); }

    fs::path root, assets;
    // Starts Xvfb, the HTTPS server and the test program on `page`.
    void start(const std::string& page) {
        page_name = fs::path(page).stem().string();
        xvfb = Child::start({"Xvfb", "-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"}, {}, 3);
        display = ":" + xvfb.read_line(30s);
        ASSERT_NE(display, ":") << "Xvfb gave no display";
        serveur = Child::start({"python3", ORVANE_ESSAI_SERVEUR, (root / "certificat.pem").string(),
                                (root / "cle.pem").string(), ORVANE_ESSAI_PAGES, (root / "requetes.log").string(),
                                rapport().string()});
        std::string port = serveur.read_line(30s);
        ASSERT_FALSE(port.empty()) << "the test server gave no port";
        fs::remove(capture());
        app = Child::start({ORVANE_ESSAI_APPLICATION}, {{"DISPLAY", display},
                                                        {"ORVANE_ESSAI_ORIGINE", "https://localhost:" + port},
                                                        {"ORVANE_ESSAI_PAGE", page},
                                                        {"ORVANE_ESSAI_CERTIFICAT", (root / "certificat.pem").string()},
                                                        {"ORVANE_ESSAI_ASSETS", assets.string()},
                                                        {"ORVANE_ESSAI_CAPTURE", capture().string()},
                                                        {"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"env", "DISPLAY=" + display, "xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        Child c = Child::start(all);
        std::string out = c.read_until_closed(20s);
        c.wait_for(20s);
        return out.substr(0, out.find('\n'));
    }

    Json report() {
        std::ifstream in(rapport());
        return Json::parse(in);
    }

    fs::path rapport() const { return root / "rapport.json"; }
    // The screenshot of the window, kept under the build folder.
    fs::path capture() const { return fs::path(ORVANE_ESSAI_SORTIE) / ("fenetre-" + page_name + ".png"); }

    std::string display, page_name;
    Child xvfb, serveur, app;
};

TEST_F(Fenetre, PageCallsAssetsAndExit) {
    ASSERT_NO_FATAL_FAILURE(start("page.html"));
    std::string sortie = app.read_until_closed(120s);
    int statut = app.wait_for(10s);
    EXPECT_EQ(statut, 0) << sortie;

    // The events in their order, and the second window with a taken label refused.
    auto ready = sortie.find("ready event"), requested = sortie.find("exit requested event"),
         exit = sortie.find("exit event");
    EXPECT_NE(sortie.find("second main: a window with the label `main` already exists"), std::string::npos) << sortie;
    ASSERT_NE(ready, std::string::npos) << sortie;
    ASSERT_NE(exit, std::string::npos) << sortie;
    EXPECT_LT(ready, requested);
    EXPECT_LT(requested, exit);

    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    Json r = report();
    SCOPED_TRACE(r.dump(2));
    EXPECT_FALSE(r.contains("exception"));

    // Both scripts ran before the page's first script, in order, after the IPC object.
    EXPECT_EQ(r["ordre"], Json::array({"bureau", "pont"}));
    EXPECT_EQ(r["ipcAvantPont"], true);
    EXPECT_EQ(r["cadre"], Json({{"ordre", nullptr}, {"ipc", false}}));

    // An allowed command reaches the dispatch with its arguments; undefined is left out.
    EXPECT_EQ(r["echo"]["echo"], Json({{"methode", "GET"}, {"texte", "é’·"}, {"nul", nullptr}}));
    EXPECT_EQ(r["echo"]["fenetre"], "main");
    EXPECT_EQ(r["refus"]["erreur"], "Command medias_manifeste not allowed by ACL");
    EXPECT_EQ(r["inconnue"]["erreur"], "Command inconnue not allowed by ACL");
    EXPECT_EQ(r["nonTraitee"]["erreur"], "command medias_reveler not found");
    EXPECT_EQ(r["argument"]["erreur"], "invalid args `mode` for command `medias_choisir`: expected a string");

    // Assets: refused before the folder is allowed, then served with ranges.
    EXPECT_EQ(r["avantAutorisation"]["statut"], 403);
    EXPECT_EQ(r["image"]["largeur"], 48);
    EXPECT_EQ(r["entier"]["statut"], 200);
    EXPECT_EQ(r["entier"]["longueur"], fs::file_size(assets / "image.png"));
    EXPECT_EQ(r["plage"]["statut"], 206);
    EXPECT_EQ(r["plage"]["longueur"], 10);
    EXPECT_EQ(r["plage"]["plage"], "bytes 0-9/" + std::to_string(fs::file_size(assets / "image.png")));
    EXPECT_EQ(r["horsPlage"]["statut"], 416);
    EXPECT_EQ(r["cache"]["statut"], 403);
    EXPECT_EQ(r["dehors"]["statut"], 403);
    EXPECT_EQ(r["video"]["largeur"], 96);

    EXPECT_TRUE(fs::exists(capture()));
    EXPECT_GT(fs::file_size(capture()), 1000u);
}

// The desktop's file chooser, driven by keys: a smoke test of the real picker.
TEST_F(Fenetre, FilePickerAnswersTheWorker) {
    ASSERT_NO_FATAL_FAILURE(start("choix.html"));
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        dialog = xdotool({"search", "--onlyvisible", "--name", "^orvane_fenetre_essai$"});
        if (dialog.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(dialog.empty()) << "no file chooser appeared";
    std::string choisi = (assets / "image.png").string();
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"key", "--window", dialog, "ctrl+l"});
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", choisi});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Return"});
    std::string sortie = app.read_until_closed(60s);
    EXPECT_EQ(app.wait_for(10s), 0) << sortie;
    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    EXPECT_EQ(report(), Json({{"choisis", {choisi}}}));
}

// A restart leaves through the ordinary exit before the new instance starts.
TEST_F(Fenetre, RestartExitsThenStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(start("relance.html"));
    std::string sortie = app.read_until_closed(120s);
    EXPECT_EQ(app.wait_for(10s), 0) << sortie;
    auto first_exit = sortie.find("exit event");
    auto second_ready = sortie.find("ready event", sortie.find("ready event") + 1);
    ASSERT_NE(first_exit, std::string::npos) << sortie;
    ASSERT_NE(second_ready, std::string::npos) << sortie;
    EXPECT_LT(first_exit, second_ready) << sortie;
    EXPECT_NE(sortie.find("exit event", second_ready), std::string::npos) << sortie;
    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    EXPECT_EQ(report(), Json({{"relance", "relancée"}}));
}

// A message dialog answers on another thread; leaving it with Escape is no confirmation.
TEST_F(Fenetre, MessageDialogAnswersOnAnotherThread) {
    ASSERT_NO_FATAL_FAILURE(start("question.html"));
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        dialog = xdotool({"search", "--onlyvisible", "--name", "^Question d’essai$"});
        if (dialog.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(dialog.empty()) << "no message dialog appeared";
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"key", "--window", dialog, "Escape"});
    std::string sortie = app.read_until_closed(60s);
    EXPECT_EQ(app.wait_for(10s), 0) << sortie;
    ASSERT_TRUE(fs::exists(rapport())) << sortie;
    EXPECT_EQ(report(), Json({{"reponse", {{"confirme", false}, {"autreFil", true}}}}));
}

}  // namespace
