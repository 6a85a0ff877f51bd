#pragma once
// The engine as a child process: probe, start on first need, stop at exit.

#include "cadre/app.hpp"
#include "cadre/result.hpp"
#include "medias/etat.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace orvane::medias {

inline constexpr std::uint16_t PORT_MOTEUR = 8765;
inline constexpr auto DELAI_SONDE_MOTEUR = std::chrono::milliseconds(200);
inline constexpr auto INTERVALLE_SONDE_MOTEUR = std::chrono::milliseconds(150);
inline constexpr auto DELAI_DEMARRAGE_MOTEUR = std::chrono::seconds(20);
inline constexpr auto DELAI_ARRET_MOTEUR = std::chrono::seconds(3);
inline constexpr auto INTERVALLE_ARRET_MOTEUR = std::chrono::milliseconds(100);

// Who holds 127.0.0.1:PORT_MOTEUR, as the other end of a connection tells.
enum class Ecoute {
    personne,
    moteur,     // a listener of the desktop's own user, taken as the engine
    etrangere,  // another user's program, or one whose owner is unknown
};
Ecoute sonder_port_moteur();

// True when the engine answers: a listener of the desktop's own user.
bool moteur_joignable();

// The folder of the running executable, links unresolved.
cadre::Result<std::filesystem::path> dossier_executable();

// Starts orvane-media from the executable's folder unless the engine
// answers, then waits for it. Another user's program on the port is sent
// nothing: it fails at once as an engine that does not answer.
cadre::Result<void> assurer_moteur(const cadre::AppHandle& app);
cadre::Result<void> assurer_moteur(Etat& etat);
// The same with the shipped programs taken from `dossier` (tests).
cadre::Result<void> assurer_moteur(Etat& etat, const std::filesystem::path& dossier);

// TERM, then KILL after DELAI_ARRET_MOTEUR; reports nothing.
void arreter_moteur(const cadre::AppHandle& app);
void arreter_moteur(Etat& etat);

}  // namespace orvane::medias
