// Stands in for the desktop program: starts the engine beside it, says the
// engine's process id, then waits to be killed.
#include "medias/processus_moteur.hpp"

#include <unistd.h>

#include <cstdio>

int main()
{
    orvane::medias::Etat etat;
    auto pret = orvane::medias::assurer_moteur(etat);
    if (!pret) {
        std::fprintf(stderr, "%s\n", pret.error().c_str());
        return 1;
    }
    pid_t pid = etat.processus_moteur.avec([](auto& record) { return record ? record->pid : -1; });
    std::printf("moteur %d\n", static_cast<int>(pid));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
