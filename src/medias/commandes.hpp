#pragma once
// The page's calls into the bridge, by command name.

#include "cadre/ipc.hpp"

namespace orvane::medias {

// True when the call is one of ours: "medias_reveler" is answered before
// this returns, the four others run as tasks of the async runtime and answer
// when they end. Any other name is left to the framework.
bool gestionnaire_commandes(cadre::Invocation appel);

void medias_api(const cadre::Invocation& appel);
void medias_autoriser(const cadre::Invocation& appel);
void medias_choisir(const cadre::Invocation& appel);
void medias_manifeste(const cadre::Invocation& appel);
void medias_reveler(const cadre::Invocation& appel);

}  // namespace orvane::medias
