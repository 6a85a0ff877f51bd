#pragma once
// The main window on the hosted application: the setup hook of the program.

#include "cadre/app.hpp"
#include "cadre/result.hpp"

namespace orvane::bureau {

inline constexpr const char* LIBELLE_PRINCIPALE = "main";

// The hosted origin followed by "/".
extern const char* const URL_APPLICATION;

// Builds the window "main" with its scripts and handlers, then spawns the
// update task. Fails with the parser's or the framework's description.
cadre::Result<void> creer_fenetre_principale(const cadre::AppHandle& app);

}  // namespace orvane::bureau
