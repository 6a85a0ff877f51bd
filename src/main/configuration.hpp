#pragma once
// The compiled-in application context: identity, front-end address,
// bundling lists, the updater's settings, the package information, the
// default icon and the access data. Nothing is read at run time.

#include "cadre/context.hpp"
#include "cadre/result.hpp"

#include <map>
#include <string>

namespace orvane::bureau {

inline constexpr const char* NOM_PRODUIT = "Orvane";

struct Reglages {
    std::string origine_hebergee;  // "https://host", without a final "/"
    std::string identifiant;
    std::string point_mise_a_jour;
    std::string cle_publique_mise_a_jour;
    // Test builds only: a PEM certificate the web views accept for the hosted host.
    std::string certificat_essai;
};

// The values this build was made with.
Reglages reglages_compiles();

// Fails only when a built-in value does not parse.
cadre::Result<cadre::Context> contexte_application(std::map<std::string, std::string> assets,
                                                   const Reglages& reglages = reglages_compiles());

}  // namespace orvane::bureau
