#pragma once
// Child processes and files for the tests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::medias::essai {

// Starts `arguments` with its standard output in a pipe (`sortie`) when asked.
pid_t lancer(const std::vector<std::string>& arguments, int* sortie = nullptr);

// The wait status once the child has ended, or nothing after `delai`.
std::optional<int> attendre_fin(pid_t pid, std::chrono::milliseconds delai);

// Reads lines from `fd` until one holds `motif`; gives that line.
std::optional<std::string> lire_ligne_avec(int fd, const std::string& motif, std::chrono::milliseconds delai);

// The real engine on a port of its own choice, stopped with the object.
class MoteurEssai {
public:
    MoteurEssai();
    ~MoteurEssai();
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    int sortie_;
    std::uint16_t port_ = 0;
};

void ecrire_script(const std::string& chemin, const std::string& corps);
std::string lire_fichier(const std::string& chemin);

}  // namespace orvane::medias::essai
