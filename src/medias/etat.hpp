#pragma once
// The bridge's state, shared by every command for the whole run of the
// application. Each field has a lock of its own, and no code holds two of
// them: the start lock below is the one that may be held around another.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace orvane::medias {

// A value that is only reached with its lock held.
template <class T>
class Verrouille {
public:
    template <class F>
    decltype(auto) avec(F&& f)
    {
        std::lock_guard verrou(mutex_);
        return f(valeur_);
    }

private:
    std::mutex mutex_;
    T valeur_{};
};

// The engine child; its streams are the application's own, so it holds none.
struct ProcessusMoteur {
    pid_t pid = -1;
    std::optional<int> statut;  // the wait status, once the end has been seen
};

struct Etat {
    Verrouille<std::set<std::string>> dossiers_autorises;
    Verrouille<std::set<std::string>> chemins_choisis;
    Verrouille<std::optional<ProcessusMoteur>> processus_moteur;
    Verrouille<std::optional<std::string>> jeton_moteur;

    // Serialises engine starts from the probe to the end of the wait, so that
    // overlapping callers never start two engines. Taken before the lock of
    // `processus_moteur`, never after it.
    std::mutex demarrage_moteur;
};

}  // namespace orvane::medias
