#pragma once
// Who may call the bridge's commands: only pages of the window "main" that
// are the application's own or come from the development origin.

#include "cadre/access_control.hpp"

#include <string>
#include <vector>

namespace orvane::bureau {

inline constexpr const char* ORIGINE_DEVELOPPEMENT = "http://localhost:8081";

// One allowing and one denying permission per command of the dispatch.
cadre::Manifest manifeste_application();

// The one grant: four commands to the window "main", for local pages and
// pages of `origine_hebergee` or the development origin.
cadre::Capability capacite_principale(const std::string& origine_hebergee);

cadre::Result<cadre::AccessControl> controle_acces(const cadre::Url& adresse_frontale,
                                                   const std::string& origine_hebergee);

}  // namespace orvane::bureau
