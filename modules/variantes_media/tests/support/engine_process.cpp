/*
 * Runs the engine as a child process with a chosen environment, keeping its standard output in
 * out_ and its error output in a temporary file. wait_for_port, wait_exit and stdout_text all pull
 * output through read_available, which polls the pipe and appends one read at a time, so out_ only
 * grows while one of them is being called. Free functions read numbers from /proc status files and
 * run a helper program to its end.
 */
#include "support/engine_process.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvane::test {

std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // An entry's name is the text before its first '='; an inherited entry named in changes is
        // dropped whether the change sets or removes it. E.g. changes {HOME: nullopt, LANG: "C"}
        // drops HOME and the old LANG, then appends LANG=C.
        if (!changes.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

EngineProcess::EngineProcess(std::vector<std::string> args,
                             const std::map<std::string, std::optional<std::string>>& env, const std::string& program)
    : stderr_file_(std::tmpfile())
{
    // The program becomes argv[0]; stderr_file_ is declared before child_, so the file is already
    // open when the child is started.
    args.insert(args.begin(), program);
    child_ = std::make_unique<ChildProcess>(args, fileno(stderr_file_), environment_with(env));
}

EngineProcess::~EngineProcess()
{
    // A child still running is killed and reaped before the error file it writes to is closed.
    if (child_->running()) {
        child_->signal(SIGKILL);
        child_->wait();
    }
    std::fclose(stderr_file_);
}

void EngineProcess::read_available(std::chrono::milliseconds wait)
{
    int fd = child_->stdout_fd();
    if (fd < 0)
        return;
    pollfd pfd{fd, POLLIN, 0};
    // Waits at most `wait` for data; a timeout or a poll error leaves out_ as it is.
    if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // One read of up to 4096 bytes per call; end of file or a read error closes the pipe end
    // instead of appending.
    if (n > 0)
        out_.append(buf, static_cast<std::size_t>(n));
    else
        child_->close_stdout();
}

std::optional<int> EngineProcess::wait_for_port(std::chrono::milliseconds timeout)
{
    static const std::regex lines(
        "Orvane · Studio : http://127\\.0\\.0\\.1:(\\d+)\nTraitement sur cet ordinateur\\.\n");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        // The whole of out_ is searched each round, so the two lines match once complete even when
        // they arrived over several reads; output already buffered is checked before any more is
        // read.
        if (std::regex_search(out_, m, lines))
            return std::stoi(m[1]);
        if (child_->stdout_fd() < 0)
            return std::nullopt;
        read_available(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Output is still drained while waiting, so stdout_text later holds what the program
        // printed before it ended.
        read_available(std::chrono::milliseconds(20));
        if (!child_->running())
            return child_->wait();
    }
    return std::nullopt;
}

std::string EngineProcess::stdout_text()
{
    read_available(std::chrono::milliseconds(0));
    return out_;
}

std::string EngineProcess::stderr_text()
{
    // Flushed and rewound so each call returns all error output from the start, not only what came
    // since the last call.
    std::fflush(stderr_file_);
    std::string text;
    std::rewind(stderr_file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stderr_file_)) > 0)
        text.append(buf, n);
    return text;
}

// A read error gives what was read so far: a /proc file of a process that
// has just ended fails with ESRCH.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long status_number(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // rfind at position 0 is a prefix test; stol skips the whitespace after the colon and stops at
    // a unit, so "VmSize:  2048 kB" gives 2048. A file that cannot be opened, or has no such line,
    // falls through to -1.
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

int thread_count(pid_t pid)
{
    return static_cast<int>(status_number(pid, "Threads"));
}

std::pair<int, std::string> run_program(const std::vector<std::string>& args)
{
    std::FILE* errors = std::tmpfile();
    int status;
    {
        ChildProcess child(args, fileno(errors));
        char buffer[4096];
        // Standard output is read and thrown away until end of file so the program does not stall
        // on a full pipe; then it is reaped.
        while (::read(child.stdout_fd(), buffer, sizeof buffer) > 0) {
        }
        status = child.wait();
    }
    // The child has gone out of scope before the error file is rewound and read from its start.
    std::rewind(errors);
    std::string text;
    for (int c; (c = std::fgetc(errors)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(errors);
    return {status, text};
}

}  // namespace orvane::test
