#pragma once
// The page's calls into the bridge, by command name.

#include "cadre/app.hpp"
#include "cadre/ipc.hpp"
#include "cadre/json.hpp"
#include "cadre/result.hpp"

#include <functional>
#include <optional>
#include <string>

namespace orvane::medias {

// True when the call is one of ours: "medias_reveler" is answered before
// this returns, the four others run as tasks of the async runtime and answer
// when they end. Any other name is left to the framework.
bool gestionnaire_commandes(cadre::Invocation appel);

// The commands' bodies, once their arguments are decoded. Those that ask the
// engine answer through `repondre`, from a worker of the runtime.
using Reponse = std::function<void(cadre::Result<cadre::Json>)>;

void medias_api(const cadre::AppHandle& app, const std::string& methode, const std::string& chemin,
                std::optional<cadre::Json> corps, Reponse repondre);
void medias_autoriser(const cadre::AppHandle& app, const std::string& tache, Reponse repondre);
// Blocks until the user closes the picker.
cadre::Result<cadre::Json> medias_choisir(const cadre::AppHandle& app, const std::string& mode);
cadre::Result<cadre::Json> medias_manifeste();
cadre::Result<cadre::Json> medias_reveler(const cadre::AppHandle& app, const std::string& chemin);

}  // namespace orvane::medias
