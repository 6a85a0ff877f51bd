/*
 * Process helpers for the engine tests. They start a program with its output optionally piped
 * back, wait for a child with a deadline, read a matching line with a deadline, run a real engine
 * on a port it picks itself, write scripts and read files. MoteurEssai combines lancer and
 * lire_ligne_avec to learn the engine's port, and stops the engine with TERM, then KILL.
 */
#include "support/processus_essai.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::medias::essai {

pid_t lancer(const std::vector<std::string>& arguments, int* sortie)
{
    int tube[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (sortie) {
        // Both pipe ends are close-on-exec, and the dup2 onto fd 1 gives the child a copy without
        // that flag. The parent closes its write end after the spawn, so reads see end of file
        // once the child closes its output.
        if (::pipe2(tube, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    }
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int erreur = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (sortie) {
        ::close(tube[1]);
        *sortie = tube[0];
    }
    if (erreur != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

// Polls every 20 ms without blocking. Returns the raw status, or nullopt once the deadline passes.
std::optional<int> attendre_fin(pid_t pid, std::chrono::milliseconds delai)
{
    const auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        int statut;
        if (::waitpid(pid, &statut, WNOHANG) == pid)
            return statut;
        if (std::chrono::steady_clock::now() >= fin)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::string> lire_ligne_avec(int fd, const std::string& motif, std::chrono::milliseconds delai)
{
    const auto fin = std::chrono::steady_clock::now() + delai;
    std::string lu;
    for (;;) {
        // Every complete line is scanned from the start on each round, and a partial last line
        // waits for its newline. A poll timeout loops back to the deadline check, while end of
        // file or a read error gives nullopt.
        for (std::size_t debut = 0, nl; (nl = lu.find('\n', debut)) != std::string::npos; debut = nl + 1) {
            std::string ligne = lu.substr(debut, nl - debut);
            if (ligne.find(motif) != std::string::npos)
                return ligne;
        }
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0)
            return std::nullopt;
        pollfd attente{fd, POLLIN, 0};
        if (::poll(&attente, 1, static_cast<int>(reste.count())) <= 0)
            continue;
        char tampon[512];
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n <= 0)
            return std::nullopt;
        lu.append(tampon, static_cast<std::size_t>(n));
    }
}

MoteurEssai::MoteurEssai() : pid_(lancer({ORVANE_MEDIA_BIN, "ui", "--no-open", "--port", "0"}, &sortie_))
{
    const std::string adresse = "http://127.0.0.1:";
    auto ligne = lire_ligne_avec(sortie_, adresse, std::chrono::seconds(60));
    if (!ligne)
        throw std::runtime_error("the engine did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(ligne->substr(ligne->find(adresse) + adresse.size())));
}

// Sends TERM and allows 15 s for the engine to end, then sends KILL and waits 5 s more before
// closing the output pipe.
MoteurEssai::~MoteurEssai()
{
    ::kill(pid_, SIGTERM);
    if (!attendre_fin(pid_, std::chrono::seconds(15))) {
        ::kill(pid_, SIGKILL);
        attendre_fin(pid_, std::chrono::seconds(5));
    }
    ::close(sortie_);
}

void ecrire_script(const std::string& chemin, const std::string& corps)
{
    // The temporary stream is closed at the end of the statement, before chmod makes the script
    // runnable.
    std::ofstream(chemin) << "#!/bin/sh\n" << corps;
    ::chmod(chemin.c_str(), 0755);
}

std::string lire_fichier(const std::string& chemin)
{
    // A file that cannot be opened reads as the empty string.
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream texte;
    texte << f.rdbuf();
    return texte.str();
}

}  // namespace orvane::medias::essai
