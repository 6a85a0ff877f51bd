#pragma once
// Every request of the bridge to the engine's API: the engine is made sure
// of, the token is learned from the engine's page and cached in `Etat`, and a
// 403 answer makes one fresh reading of the token and one more try.

#include "cadre/app.hpp"
#include "cadre/json.hpp"
#include "cadre/result.hpp"
#include "medias/etat.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::medias {

inline constexpr auto DELAI_REQUETE_MOTEUR = std::chrono::seconds(60);

// GET without a body when `methode` is "GET"; otherwise POST with the compact
// JSON of `corps`, or "{}". Gives the answer's JSON (null when it is not
// JSON) or an error text.
cadre::Result<cadre::Json> requete_moteur(const cadre::AppHandle& app, const std::string& methode,
                                          const std::string& chemin, const std::optional<cadre::Json>& corps);
cadre::Result<cadre::Json> requete_moteur(Etat& etat, const std::string& methode, const std::string& chemin,
                                          const std::optional<cadre::Json>& corps);

// The token written into the engine's page: the text between "const token='"
// and the next "'".
cadre::Result<std::string> jeton_de_la_page(std::string_view page);

}  // namespace orvane::medias
