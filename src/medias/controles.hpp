#pragma once
// The checks that the commands make on the page's arguments before anything
// is shown, sent or revealed.

#include "cadre/json.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::medias {

// Whether a page's request may go to the engine: a path under "/api/"
// without "..", query or fragment, GET or POST, and for "/api/sources" a
// body whose `paths` were all picked by the user.
bool requete_admise(const std::string& methode, const std::string& chemin, const std::optional<cadre::Json>& corps,
                    const std::set<std::string>& chemins_choisis);

// Hexadecimal digits and dashes only; the empty text passes.
bool identifiant_tache_admis(std::string_view tache);

// A path's components: "/" first for a root, then the pieces between
// separators, without empty pieces and without "." (but a leading one).
std::vector<std::string> composants(std::string_view chemin);

// Whether `chemin` lies in `dossier`, or is it, component by component.
bool dossier_contient(std::string_view dossier, std::string_view chemin);

}  // namespace orvane::medias
