// The update of an installed build from a local HTTPS update server under
// Xvfb: the announced package is signed with the minisign program, the
// restart prompt is found by its title, read through the accessibility bus
// of a private session bus, and answered with keys or by a click on each
// button.

#include "support/enfant_essai.hpp"
#include "support/scratch_folder.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using orvane::essai::Child;
using orvane::essai::ScratchFolder;
using orvane::essai::XvfbDisplay;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// TITRE is an anchored pattern that the display's window search matches against window titles.
// NOUVELLE is the version that the new package carries: it must appear in the installed version
// file, in the prompt text and in the restarted program's ready line.
const char* const TITRE = "^Mise à jour de Orvane$";
const char* const NOUVELLE = "0.3.0-rc.1+7";

// Reads the whole file in binary mode. A missing file gives an empty string, so a comparison with
// it fails instead of throwing.
std::string lire(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard base64 with '=' padding: each group of up to three bytes becomes four symbols. For the
// two bytes "ab", n holds them in its top 16 bits, the third symbol is taken because i+1 is in
// range, and the fourth is '=' because i+2 is not. A single byte gives two symbols and "==". The
// minisign signature file and public key are handed over in this form.
std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The first byte of a group always exists because i < size. The next two bytes are ORed in
        // only when present, so missing bytes leave zero bits.
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// Runs a setup command to completion, allowing two minutes, and fails the test when its exit
// status is not zero. The failure message names the program.
void run(const std::vector<std::string>& args)
{
    Child c = Child::start(args, {}, -1, true);
    int status = c.wait_for(120s);
    ASSERT_EQ(status, 0) << args[0];
}

// Each test gets a fresh scratch root. It holds a self-signed certificate for localhost and two
// minisign key pairs, of which only cle's public key is given to the program. The installed build
// is unpacked under installe, and the new build is unpacked under attendu for comparison and also
// copied as the served package. The test also starts an Xvfb display, a private session bus and
// the Python HTTPS server.
class MiseAJour : public ::testing::Test {
protected:
    // The order matters: the session bus needs the display's name, and the server needs the
    // certificate and key made just before it.
    void SetUp() override
    {
        // The restarted program is adopted by the test, which can then end it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::create_directories(root / "www" / "maj");
        fs::create_directories(root / "www" / "paquets");
        fs::create_directories(app_folder());
        fs::create_directories(root / "attendu");
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost", "-keyout", (root / "cle.pem").string(), "-out",
             (root / "certificat.pem").string()});
        // -W leaves the secret keys without a password, so later signing runs need no input.
        for (const char* name : {"cle", "autre"})
            run({"minisign", "-G", "-W", "-p", (root / (std::string(name) + ".pub")).string(), "-s",
                 (root / (std::string(name) + ".key")).string()});
        run({"tar", "-xzf", ORVANE_MAJ_INSTALLE, "-C", app_folder().string()});
        run({"tar", "-xzf", ORVANE_MAJ_NOUVEAU, "-C", (root / "attendu").string()});
        fs::copy_file(ORVANE_MAJ_NOUVEAU, package());
        // The installed program's bytes are kept so that refused updates can be shown to leave
        // them untouched. The assertion makes sure the two builds really differ, so that matching
        // attendu proves a replacement.
        installed_program = lire(app_folder() / "orvane");
        ASSERT_NE(installed_program, lire(root / "attendu" / "orvane"));

        ASSERT_NO_FATAL_FAILURE(display.start("1280x800x24"));
        // The accessibility bus that the session bus starts keeps its socket there.
        fs::create_directories(runtime_dir());
        // Only the owner may enter the folder, which is what a runtime folder given in
        // XDG_RUNTIME_DIR is expected to allow.
        fs::permissions(runtime_dir(), fs::perms::owner_all);
        // --print-address=1 writes the bus address to standard output, and it is taken as the
        // first line. If no line arrives within 30 seconds, SetUp fails.
        session_bus = Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                   {{"XDG_RUNTIME_DIR", runtime_dir().string()}, {"DISPLAY", display.name()}});
        session_address = session_bus.read_line(30s);
        ASSERT_FALSE(session_address.empty()) << "the session bus gave no address";
        // The server gets the certificate, the key, the web root, the request log and a report
        // path, and prints its port first. requests() reads its log as one requested path per
        // line.
        server = Child::start({"python3", ORVANE_MAJ_SERVEUR, (root / "certificat.pem").string(),
                               (root / "cle.pem").string(), (root / "www").string(), log().string(),
                               (root / "rapport.json").string()});
        port = server.read_line(30s);
        ASSERT_FALSE(port.empty()) << "the update server gave no port";
    }

    // The program that was started goes first. Then the restarted copies recorded in adopted are
    // killed and reaped, then the server and the bus. After a pause, the WNOHANG loop reaps every
    // child that has already ended, without blocking, before the display stops.
    void TearDown() override
    {
        app.stop();
        for (pid_t pid : adopted) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        server.stop();
        // The accessibility bus leaves with the session bus; what it started was adopted.
        session_bus.stop();
        std::this_thread::sleep_for(500ms);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        display.stop();
    }

    fs::path app_folder() const { return root / "installe" / "orvane"; }
    fs::path package() const { return root / "www" / "paquets" / "orvane-linux.tar.gz"; }
    fs::path log() const { return root / "requetes.log"; }
    fs::path runtime_dir() const { return root / "run"; }
    // Both the program and the prompt reader run with this environment, so the reader reaches the
    // program's accessibility tree on the same bus and display.
    std::map<std::string, std::string> desktop_env() const
    {
        return {{"DISPLAY", display.name()},
                {"DBUS_SESSION_BUS_ADDRESS", session_address},
                {"XDG_RUNTIME_DIR", runtime_dir().string()}};
    }
    std::string origin() const { return "https://localhost:" + port; }

    // Signs the served package with `key` and announces it as `version`.
    void announce(const std::string& version, const std::string& key = "cle")
    {
        run({"minisign", "-S", "-s", (root / (key + ".key")).string(), "-m", package().string(), "-t",
             "orvane " + version, "-x", (root / "paquet.minisig").string()});
        Json description = {{"version", version},
                            {"notes", "Essai"},
                            {"pub_date", "2024-05-01T10:00:00Z"},
                            {"platforms",
                             {{"linux-x86_64",
                               {{"url", origin() + "/paquets/orvane-linux.tar.gz"},
                                {"signature", base64(lire(root / "paquet.minisig"))}}}}}};
        std::ofstream(root / "www" / "maj" / "latest.json") << description.dump();
    }

    // The program checks endpoint, verifies with cle.pub and accepts the test certificate, and
    // leak detection is turned off. Its first line must start with "ready 0.2.4 ", the installed
    // version followed by a space. A mismatch fails fatally, so callers wrap start in
    // ASSERT_NO_FATAL_FAILURE.
    void start(const std::string& endpoint)
    {
        auto env = desktop_env();
        env.insert({{"ORVANE_ESSAI_POINT", endpoint},
                    {"ORVANE_ESSAI_CLE", base64(lire(root / "cle.pub"))},
                    {"ORVANE_ESSAI_CERTIFICAT", (root / "certificat.pem").string()},
                    {"ASAN_OPTIONS", "detect_leaks=0"}});
        app = Child::start({(app_folder() / "orvane").string()}, env);
        std::string ready = app.read_line(180s);
        ASSERT_EQ(ready.rfind("ready 0.2.4 ", 0), 0u) << ready;
    }

    // Returns the prompt's window id, or an empty string once limit has passed. Callers pass 0s
    // when they expect no prompt to be open at that moment.
    std::string find_prompt(std::chrono::seconds limit) { return display.wait_for_window(TITRE, limit); }

    // The prompt's labels and buttons, read through the accessibility bus.
    Json read_prompt()
    {
        // The reader prints one JSON line. An empty line becomes {} so that the checks below fail
        // on missing keys rather than on a parse exception.
        Child c = Child::start({"/usr/bin/python3", ORVANE_MAJ_INVITE, "30"}, desktop_env());
        std::string line = c.read_line(60s);
        c.wait_for(20s);
        return Json::parse(line.empty() ? "{}" : line);
    }

    // The prompt must show exactly one label with the message and exactly two buttons. The labels
    // are sorted first, so the buttons' order on screen does not matter.
    void expect_prompt_texts(const Json& prompt)
    {
        EXPECT_EQ(
            prompt.value("labels", Json::array()),
            Json::array({"La version " + std::string(NOUVELLE) + " de Orvane est installée. Redémarrer maintenant ?"}))
            << prompt.dump();
        std::vector<std::string> labels;
        for (const auto& b : prompt.value("buttons", Json::array()))
            labels.push_back(b.value("label", ""));
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, (std::vector<std::string>{"Plus tard", "Redémarrer"})) << prompt.dump();
    }

    // A click of the pointer in the middle of the button labelled `label`.
    void click(const Json& prompt, const std::string& label)
    {
        for (const auto& b : prompt.value("buttons", Json::array()))
            if (b.value("label", "") == label) {
                display.xdotool(
                    {"mousemove", "--sync", std::to_string(b.value("x", 0)), std::to_string(b.value("y", 0))});
                display.xdotool({"click", "1"});
                return;
            }
        ADD_FAILURE() << "no button " << label << " in " << prompt.dump();
    }

    // Returns one requested path per log line. A missing log gives an empty list, which tests rely
    // on after removing the log.
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits until the server has seen `count` requests, then a while more.
    void settle(std::size_t count)
    {
        auto end = std::chrono::steady_clock::now() + 60s;
        while (requests().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(3s);
    }

    // The program is still running and shows no prompt, its binary is unchanged, and the folder
    // that holds the install contains only orvane. That last check means no temporary or backup
    // folder was left beside it.
    void expect_nothing_installed()
    {
        EXPECT_TRUE(app.running());
        EXPECT_EQ(find_prompt(0s), "");
        EXPECT_EQ(lire(app_folder() / "orvane"), installed_program);
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(app_folder().parent_path()))
            beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"orvane"});
    }

    // Announces the new version, starts the installed one, waits for its
    // prompt and checks the prompt's texts.
    void install_and_read_prompt(std::string& prompt, Json& texts)
    {
        announce(NOUVELLE);
        ASSERT_NO_FATAL_FAILURE(start(origin() + "/maj/latest.json"));
        prompt = find_prompt(90s);
        ASSERT_FALSE(prompt.empty()) << "no restart prompt appeared";
        texts = read_prompt();
        expect_prompt_texts(texts);
    }

    // Installs the new version, checks the prompt, answers it with `answer`
    // and follows the restart into the new version.
    void restart_into_the_new_version(const std::function<void(const std::string&, const Json&)>& answer)
    {
        std::string prompt;
        Json texts;
        ASSERT_NO_FATAL_FAILURE(install_and_read_prompt(prompt, texts));
        EXPECT_EQ(lire(app_folder() / "orvane"), lire(root / "attendu" / "orvane"));
        EXPECT_EQ(lire(app_folder() / "orvane_media" / "ui.html"), lire(root / "attendu" / "orvane_media" / "ui.html"));
        EXPECT_EQ(lire(app_folder() / "version"), std::string(NOUVELLE) + "\n");
        EXPECT_EQ(requests(), (std::vector<std::string>{"/maj/latest.json", "/paquets/orvane-linux.tar.gz"}));

        answer(prompt, texts);
        std::string exit_line = app.read_line(30s);
        EXPECT_EQ(exit_line.rfind("exit event ", 0), 0u) << exit_line;
        std::string ready = app.read_line(180s);
        ASSERT_EQ(ready.rfind("ready " + std::string(NOUVELLE) + " ", 0), 0u) << ready;
        // The pid is the last word of the ready line: "ready 0.3.0-rc.1+7 4242" gives 4242. It is
        // recorded so that TearDown kills it, since app only tracks the first process.
        pid_t fresh = std::stoi(ready.substr(ready.rfind(' ') + 1));
        adopted.push_back(fresh);
        EXPECT_NE(fresh, app.pid);
        // The old process must exit with status 0. The /proc exe link shows that the new process
        // runs the replaced file at the same path.
        EXPECT_EQ(app.wait_for(30s), 0);
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(fresh) + "/exe"), app_folder() / "orvane");

        // The new version checks too, finds itself current, and asks nothing.
        settle(3);
        EXPECT_EQ(requests().size(), 3u);
        EXPECT_EQ(find_prompt(0s), "");
    }

    // Installs the new version, checks the prompt and answers it with
    // `answer`: this run goes on unchanged and asks no more.
    void later_keeps_this_run(const std::function<void(const std::string&, const Json&)>& answer)
    {
        std::string prompt;
        Json texts;
        ASSERT_NO_FATAL_FAILURE(install_and_read_prompt(prompt, texts));
        answer(prompt, texts);
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(app.running());
        EXPECT_EQ(app.read_line(1s), "");
        EXPECT_EQ(find_prompt(0s), "");
        EXPECT_EQ(requests().size(), 2u);
        EXPECT_EQ(lire(app_folder() / "orvane"), lire(root / "attendu" / "orvane"));
    }

    // The declaration order matters: root refers to folder's path, so folder must be constructed
    // first.
    ScratchFolder folder{"orvane-maj-essai"};
    const fs::path& root = folder.path();
    std::string port, installed_program, session_address;
    XvfbDisplay display;
    Child session_bus, server, app;
    std::vector<pid_t> adopted;
};

// Tab and then Return, sent to the prompt once it has focus, must lead to the restart.
TEST_F(MiseAJour, InstallsThenRestartsIntoTheNewVersionByKeys)
{
    restart_into_the_new_version([this](const std::string& prompt, const Json&) {
        display.xdotool({"windowfocus", "--sync", prompt});
        display.xdotool({"key", "--window", prompt, "Tab"});
        display.xdotool({"key", "--window", prompt, "Return"});
    });
}

TEST_F(MiseAJour, InstallsThenRestartsIntoTheNewVersionByItsButton)
{
    restart_into_the_new_version([this](const std::string&, const Json& texts) { click(texts, "Redémarrer"); });
}

// Escape must act like the later button.
TEST_F(MiseAJour, LaterKeepsThisRunAndAsksNoMoreByKeys)
{
    later_keeps_this_run([this](const std::string& prompt, const Json&) {
        display.xdotool({"windowfocus", "--sync", prompt});
        display.xdotool({"key", "--window", prompt, "Escape"});
    });
}

TEST_F(MiseAJour, LaterKeepsThisRunAndAsksNoMoreByItsButton)
{
    later_keeps_this_run([this](const std::string&, const Json& texts) { click(texts, "Plus tard"); });
}

// The installed version's own package, signed with the right key, announced
// as a newer version: refused after its download, and again at the next
// start, which stays on its version.
TEST_F(MiseAJour, OlderPackageAnnouncedAsNewerIsRefused)
{
    // The installed build is served again, announced as 0.3.0 and signed with the right key. The
    // log is kept across both runs, so the expected counts grow: run 1 expects 2 requests and run
    // 2 expects 4. The last request of each run is the download, and nothing is installed.
    fs::copy_file(ORVANE_MAJ_INSTALLE, package(), fs::copy_options::overwrite_existing);
    announce("0.3.0");
    for (std::size_t run = 1; run <= 2; ++run) {
        ASSERT_NO_FATAL_FAILURE(start(origin() + "/maj/latest.json"));
        settle(2 * run);
        ASSERT_EQ(requests().size(), 2 * run) << run;
        EXPECT_EQ(requests().back(), "/paquets/orvane-linux.tar.gz") << run;
        EXPECT_EQ(app.read_line(1s), "") << run;
        expect_nothing_installed();
        app.stop();
    }
}

TEST_F(MiseAJour, CurrentOrOlderVersionDownloadsNothing)
{
    // Each announced version is equal to, a pre-release of, or older than 0.2.4, so only the
    // announcement is fetched. The log is removed for each version so the list starts fresh.
    for (const char* version : {"0.2.4", "0.2.4-rc.2", "0.1.9"}) {
        fs::remove(log());
        announce(version);
        ASSERT_NO_FATAL_FAILURE(start(origin() + "/maj/latest.json"));
        settle(1);
        EXPECT_EQ(requests(), std::vector<std::string>{"/maj/latest.json"}) << version;
        expect_nothing_installed();
        app.stop();
    }
}

TEST_F(MiseAJour, UnreachableOrFailingServerChangesNothing)
{
    // A socket bound to port 0 on loopback gets a free port from the kernel, and getsockname reads
    // it back. Closing the socket without listening leaves an address with no server behind it.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), size), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    std::string closed = "https://localhost:" + std::to_string(ntohs(address.sin_port)) + "/maj/latest.json";
    close(s);
    announce("0.3.0");
    // The closed port never reaches the test server, so the only logged request is the missing
    // path on the real server.
    for (const std::string& endpoint : {closed, origin() + "/maj/absent.json"}) {
        ASSERT_NO_FATAL_FAILURE(start(endpoint));
        std::this_thread::sleep_for(4s);
        std::string said = app.read_line(1s);
        EXPECT_EQ(said, "") << endpoint;
        expect_nothing_installed();
        app.stop();
    }
    EXPECT_EQ(requests(), std::vector<std::string>{"/maj/absent.json"});
}

TEST_F(MiseAJour, BadSignatureInstallsNothing)
{
    // The program only holds cle.pub, so a package signed with autre is downloaded but not
    // installed.
    announce(NOUVELLE, "autre");
    ASSERT_NO_FATAL_FAILURE(start(origin() + "/maj/latest.json"));
    settle(2);
    EXPECT_EQ(requests().size(), 2u);
    expect_nothing_installed();
    app.stop();

    // Signed with the right key, then changed on the server.
    fs::remove(log());
    announce(NOUVELLE);
    // Appending one byte after signing makes the served package differ from the signed bytes.
    std::ofstream(package(), std::ios::app) << "x";
    ASSERT_NO_FATAL_FAILURE(start(origin() + "/maj/latest.json"));
    settle(2);
    EXPECT_EQ(requests().size(), 2u);
    expect_nothing_installed();
}

}  // namespace
