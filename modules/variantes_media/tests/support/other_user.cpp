/*
 * Runs work in forked children and brings its result back as text over a pipe. The child writes
 * what work returned, or the exception's message, and leaves with _exit; the parent reads to end
 * of file and then reaps it. as_user drops to a uid first, and unused_uid skips every real uid
 * found in /proc.
 */
#include "support/other_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

uid_t unused_uid()
{
    std::set<uid_t> taken;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0) {
                uid_t real = 0;
                // The first number after "Uid:" is the real uid; the effective, saved and
                // filesystem ids that follow are not read.
                std::istringstream(line.substr(4)) >> real;
                taken.insert(real);
                break;
            }
    }
    // Starts at 64000 plus the pid modulo 1000, so pid 12345 starts at 64345, then steps past any
    // taken id.
    uid_t uid = 64000 + static_cast<uid_t>(getpid() % 1000);
    while (taken.count(uid))
        ++uid;
    return uid;
}

std::string in_child(const std::function<std::string()>& work)
{
    int report[2];
    if (pipe(report) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(report[0]);
        std::string out;
        try {
            out = work();
        } catch (const std::exception& e) {
            out = e.what();
        }
        for (std::size_t at = 0; at < out.size();) {
            ssize_t n = write(report[1], out.data() + at, out.size() - at);
            if (n <= 0)
                _exit(1);
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(report[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

std::string as_user(uid_t uid, const std::function<std::string()>& work)
{
    return in_child([&] {
        // Groups must change before the uid, because once the uid is dropped the child can no
        // longer change them.
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            return std::string("setresuid failed");
        return work();
    });
}

Response send_as(uid_t uid, int port, const std::string& request)
{
    return parse_response(as_user(uid, [&] { return send_raw(port, request).raw; }));
}

}  // namespace orvane::test
