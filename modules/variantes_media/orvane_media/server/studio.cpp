/*
 * Runs the process from start to end. It checks the frame origin, routes SIGTERM and SIGINT to a
 * stop request and ignores SIGPIPE. When ORVANE_PARENT_PID names a process, it watches that
 * process and sends itself SIGTERM once the process is gone. It then parses the command line,
 * builds the engine and server, prints the address, optionally opens a browser, and serves until a
 * stop. Listed start-up failures print one message and give status 1, and a stop before serving
 * gives status 130.
 */
#include "orvane_media/server/studio.hpp"

#include "orvane_media/server/command_line.hpp"
#include "orvane_media/engine/system/child_process.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/stop_request.hpp"
#include "orvane_media/server/server.hpp"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace orvane {

namespace {

const char* const kStartFailure = "Studio ne peut pas démarrer. Vérifie l’installation de Orvane.";
// A stop request before serving ends the program with this status.
constexpr int kStoppedEarly = 130;

void arreter(int)
{
    request_stop();
}

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = arreter;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

void start_parent_watch()
{
    // The value must be digits only. "4321" is watched, while "-5", "12a" or an empty value starts
    // no watch.
    const char* value = std::getenv("ORVANE_PARENT_PID");
    if (!value || !*value)
        return;
    long pid = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9')
            return;
        pid = pid * 10 + (*c - '0');
        if (pid > INT_MAX)
            return;  // no process has such an id
    }
    std::thread(surveiller, pid).detach();
}

void open_in_browser(const std::string& url)
{
    // The opener runs on a detached thread so serving never waits for it. Its output is drained to
    // end of file before the child is waited for.
    std::thread([url] {
        try {
            ChildProcess opener({"xdg-open", url});
            char buf[4096];
            while (::read(opener.stdout_fd(), buf, sizeof buf) > 0) {
            }
            opener.wait();
        } catch (const std::exception&) {
            // Whether a browser opened is not looked at.
        }
    }).detach();
}

}  // namespace

bool parent_vivant(long pid)
{
    // Signal 0 only tests whether the process exists. EPERM means it exists under another user, so
    // it still counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void surveiller(long pid)
{
    while (parent_vivant(pid))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(::getpid(), SIGTERM);
}

int servir(std::shared_ptr<const Engine> engine, std::int64_t port, bool ouvrir)
{
    auto server = std::make_shared<MediaServer>(std::move(engine), port);
    // The guard's destructor closes the server on every way out of servir, thrown exceptions
    // included.
    struct Close {
        MediaServer& server;
        ~Close() { server.server_close(); }
    } close{*server};

    // A stop that arrived while the server was being built ends the run here, and entree turns it
    // into status 130.
    if (stop_requested())
        throw StopRequested();
    std::cout << "Orvane · Studio : " << server->url << "\nTraitement sur cet ordinateur." << std::endl;
    if (ouvrir)
        open_in_browser(server->url);
    server->serve_until_stopped(server);
    return 0;
}

int main(const std::vector<std::string>& argv)
{
    auto parsed = parse_command_line(argv);
    // The parser either gives a finished exit status or a CommandLine.
    if (auto* status = std::get_if<int>(&parsed))
        return *status;
    const auto& line = std::get<CommandLine>(parsed);
    try {
        auto engine = std::make_shared<const Engine>();
        return servir(std::move(engine), line.port, !line.no_open);
    } catch (const MediaError&) {
    } catch (const std::invalid_argument&) {  // tool output that is no text
    } catch (const OsError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    // Only the four caught kinds reach this message. Anything else, StopRequested included,
    // propagates to the caller.
    std::cerr << kStartFailure << std::endl;
    return 1;
}

int entree(int argc, char** argv)
{
    // The frame origin is checked first, so an invalid value exits before any handler or thread
    // exists. The handlers are installed before the watch thread, whose SIGTERM they catch.
    if (!load_frame_parent())
        return 1;
    install_stop_handlers();
    start_parent_watch();
    try {
        return main(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const StopRequested&) {
        return kStoppedEarly;
    }
}

}  // namespace orvane
