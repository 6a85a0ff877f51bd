/*
 * lancer finds the program through PATH, gives it the current environment and takes standard input
 * from /dev/null. Both of its output streams share one pipe. It reads that pipe to end of file
 * before waiting, so a chatty child never blocks on a full pipe. lire and ecrire read or overwrite
 * a whole file as bytes.
 */
#pragma once
// Runs a program from an argument list for a test and gives its status and
// output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::essai {

struct Sortie {
    int status = -1;
    std::string text;  // standard output and error together
};

inline Sortie lancer(const std::vector<std::string>& args)
{
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made on 1 and 2
    // are not marked, so only they carry the write end.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawnp needs mutable char pointers, so the arguments are copied first.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end of file.
    close(fds[1]);
    Sortie out;
    if (spawned != 0) {
        close(fds[0]);
        out.text = "cannot start " + args[0];
        return out;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as a failed spawn.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline std::string lire(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void ecrire(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace orvane::essai
