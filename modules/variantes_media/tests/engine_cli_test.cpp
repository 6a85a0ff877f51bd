// The engine program's command line, start and stop, run as a user runs it.
#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

namespace {

using orvane::test::EngineProcess;
using orvane::test::ScratchFolder;

const std::string kStartFailure = "Studio ne peut pas démarrer. Vérifie l’installation de Orvane.\n";

std::vector<std::string> upload_folders(const std::string& tmpdir)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir))
        if (entry.path().filename().string().rfind("orvane-media-imports-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    bool help_on_stdout;
};

TEST(EngineCommandLine, StatusesOfUsageAndHelp)
{
    const UsageCase cases[] = {
        {{}, 2, false},
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{"--he"}, 0, true},
        {{"ui", "-h"}, 0, true},
        {{"ui", "--help"}, 0, true},
        {{"ui", "--port", "12", "--help"}, 0, true},
        {{"--port", "8765", "ui"}, 2, false},
        {{"serve"}, 2, false},
        {{"ui", "--port", "abc"}, 2, false},
        {{"ui", "--port"}, 2, false},
        {{"ui", "--port", "1.5"}, 2, false},
        {{"ui", "--bogus"}, 2, false},
        {{"ui", "extra"}, 2, false},
        {{"ui", "--no-open=yes"}, 2, false},
    };
    for (const auto& c : cases) {
        EngineProcess engine(c.args);
        auto status = engine.wait_exit();
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        ASSERT_TRUE(status) << joined;
        EXPECT_EQ(*status, c.status) << joined;
        if (c.help_on_stdout)
            EXPECT_NE(engine.stdout_text().find("usage:"), std::string::npos) << joined;
        else
            EXPECT_NE(engine.stderr_text().find("usage:"), std::string::npos) << joined;
    }
    EngineProcess help({"-h"});
    help.wait_exit();
    EXPECT_NE(help.stdout_text().find("Orvane · Studio — traitement sur cet ordinateur"), std::string::npos);
    EngineProcess ui_help({"ui", "-h"});
    ui_help.wait_exit();
    EXPECT_NE(ui_help.stdout_text().find("--no-open"), std::string::npos);
}

TEST(EngineCommandLine, PortFormsAndPrefixes)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"ui", "--no-open", "--port", "0"},
             {"ui", "--no-open", "--port=0"},
             {"ui", "--no", "--po", " +0_0 "},
             {"ui", "--port", "5", "--no-open", "--port", "0"},
         }) {
        EngineProcess engine(args);
        auto port = engine.wait_for_port();
        ASSERT_TRUE(port) << args[2] << engine.stderr_text();
        EXPECT_GT(*port, 0);
        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait_exit(), 0);
        EXPECT_EQ(engine.stdout_text(),
                  "Orvane · Studio : http://127.0.0.1:" + std::to_string(*port) + "\nTraitement sur cet ordinateur.\n");
    }
}

TEST(EngineCommandLine, InvalidFrameParentStopsBeforeAnything)
{
    for (const std::string value : {"http://studio.example", "https://Studio.example", "https://studio.example/",
                                    "https://studio.example/app", "https://a:123456"}) {
        EngineProcess engine({"-h"}, {{"ORVANE_MEDIA_PARENT", value}});
        EXPECT_EQ(engine.wait_exit(), 1) << value;
        EXPECT_EQ(engine.stdout_text(), "") << value;
        EXPECT_EQ(engine.stderr_text().rfind("ORVANE_MEDIA_PARENT doit être une origine https (ex. ", 0), 0U) << value;
    }
}

TEST(EngineLifecycle, TermStopsInOrderAndRemovesTheUploadFolder)
{
    ScratchFolder tmp;
    EngineProcess engine({"ui", "--no-open", "--port", "0"}, {{"TMPDIR", tmp.path().string()}});
    ASSERT_TRUE(engine.wait_for_port());
    ASSERT_EQ(upload_folders(tmp.path()).size(), 1U);
    auto folder = tmp / upload_folders(tmp.path())[0];
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait_exit(), 0);
    EXPECT_TRUE(upload_folders(tmp.path()).empty());
}

TEST(EngineLifecycle, InterruptIsAStopRequestToo)
{
    EngineProcess engine({"ui", "--no-open", "--port", "0"});
    ASSERT_TRUE(engine.wait_for_port());
    engine.signal(SIGINT);
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(EngineLifecycle, StopsWhileARequestThreadStillWaits)
{
    EngineProcess engine({"ui", "--no-open", "--port", "0"});
    auto port = engine.wait_for_port();
    ASSERT_TRUE(port);
    // A client that sent half a request head keeps its thread waiting.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GT(send(fd, "GET / HTTP/1.0\r\n", 16, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait_exit(std::chrono::seconds(5)), 0);
    close(fd);
}

TEST(EngineLifecycle, ParentWatchEndsTheEngine)
{
    orvane::ChildProcess parent({"sleep", "30"});
    ScratchFolder tmp;
    EngineProcess engine(
        {"ui", "--no-open", "--port", "0"},
        {{"ORVANE_PARENT_PID", "000" + std::to_string(parent.pid())}, {"TMPDIR", tmp.path().string()}});
    ASSERT_TRUE(engine.wait_for_port());
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(engine.running());
    parent.signal(SIGKILL);
    parent.wait();
    auto gone = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.wait_exit(std::chrono::seconds(5)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::milliseconds(2500));
    EXPECT_TRUE(upload_folders(tmp.path()).empty());
}

TEST(EngineLifecycle, ParentPidThatIsNoNumberMeansNoWatch)
{
    for (const std::string value : {"", "12a", "+1", " 1", "-1", "99999999999999999999"}) {
        EngineProcess engine({"ui", "--no-open", "--port", "0"}, {{"ORVANE_PARENT_PID", value}});
        ASSERT_TRUE(engine.wait_for_port()) << value;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_TRUE(engine.running()) << value;
    }
}

TEST(EngineLifecycle, GoneParentBeforeServingEndsWithoutServing)
{
    orvane::ChildProcess parent({"true"});
    parent.wait();
    ScratchFolder tools;
    // A slow probe keeps the engine from serving before the watch's TERM.
    tools.script("ffmpeg", "sleep 5\n");
    EngineProcess engine({"ui", "--no-open", "--port", "0"}, {{"ORVANE_PARENT_PID", std::to_string(parent.pid())},
                                                              {"ORVANE_FFMPEG", (tools / "ffmpeg").string()}});
    auto status = engine.wait_exit(std::chrono::seconds(4));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_EQ(engine.stdout_text(), "");
}

TEST(EngineLifecycle, BusyPortIsAStartFailure)
{
    ScratchFolder tmp;
    EngineProcess first({"ui", "--no-open", "--port", "0"});
    auto port = first.wait_for_port();
    ASSERT_TRUE(port);
    EngineProcess second({"ui", "--no-open", "--port", std::to_string(*port)}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.stderr_text(), kStartFailure);
    EXPECT_EQ(second.stdout_text(), "");
    EXPECT_TRUE(upload_folders(tmp.path()).empty());

    EngineProcess out_of_range({"ui", "--no-open", "--port", "70000"}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(out_of_range.wait_exit(), 1);
    EXPECT_EQ(out_of_range.stderr_text(), kStartFailure);
}

TEST(EngineLifecycle, BrokenFfmpegIsAStartFailure)
{
    ScratchFolder tools;
    tools.script("silent", "exit 0\n");
    tools.script("no-x264",
                 "case \"$*\" in *-encoders*) echo ' V..... libx264rgb  x' ; echo ' A..... aac AAC';; "
                 "*) echo 'ffmpeg version 1';; esac\n");
    const std::map<std::string, std::optional<std::string>> cases[] = {
        {{"ORVANE_FFMPEG", "/nonexistent/ffmpeg"}},
        {{"ORVANE_FFMPEG", (tools / "silent").string()}},
        {{"ORVANE_FFPROBE", "/nonexistent/ffprobe"}},
        {{"ORVANE_FFMPEG", (tools / "no-x264").string()}},
        {{"ORVANE_FFMPEG", std::nullopt}, {"ORVANE_FFPROBE", std::nullopt}, {"PATH", tools.path().string()}},
    };
    for (const auto& env : cases) {
        EngineProcess engine({"ui", "--no-open", "--port", "0"}, env);
        EXPECT_EQ(engine.wait_exit(), 1);
        EXPECT_EQ(engine.stderr_text(), kStartFailure);
        EXPECT_EQ(engine.stdout_text(), "");
    }
}

TEST(EngineLifecycle, TermDuringTheProbeKillsTheProbeChild)
{
    ScratchFolder tools;
    std::string marker = (tools / "probe-pid").string();
    tools.script("ffmpeg", "echo $$ > " + marker + "\nexec sleep 30\n");
    EngineProcess engine({"ui", "--no-open", "--port", "0"}, {{"ORVANE_FFMPEG", (tools / "ffmpeg").string()}});
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine.signal(SIGTERM);
    auto status = engine.wait_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_EQ(engine.stdout_text(), "");
    pid_t probe = std::stoi(orvane::test::read_file(marker));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(kill(probe, 0), 0);
}

}  // namespace
