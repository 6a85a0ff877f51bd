/*
 * Opens the engine window. It makes sure the media engine runs, then builds a window labelled
 * "medias" on the engine's local page. Navigation is held to that address, and requests for new
 * windows go to the shared handler.
 */
#include "main/fenetre_medias.hpp"

#include "cadre/window.hpp"
#include "main/navigation.hpp"
#include "medias/processus_moteur.hpp"

#include <cstdio>
#include <string>

namespace orvane::bureau {

void ouvrir_fenetre_medias(cadre::AppHandle app)
{
    // Blocks until the engine is ready or has failed; on failure no window is built.
    auto moteur = medias::assurer_moteur(app);
    if (!moteur) {
        std::fprintf(stderr, "Variantes médias : %s\n", moteur.error().c_str());
        return;
    }
    // A URL that does not parse ends the call silently.
    auto adresse = cadre::parse_url("http://127.0.0.1:" + std::to_string(medias::PORT_MOTEUR) + "/");
    if (!adresse)
        return;
    // A label already taken means another trigger has just built the window.
    (void)cadre::WindowBuilder(app, LIBELLE_MEDIAS, adresse.value())
        .title(TITRE_MEDIAS)
        .inner_size(1180, 820)
        .min_inner_size(820, 560)
        .on_navigation(navigation_medias)
        .on_new_window([app](const cadre::Url& url) { nouvelle_fenetre(app, url); })
        .build();
}

bool navigation_medias(const cadre::Url& url)
{
    return url.host == "127.0.0.1" && url.port == medias::PORT_MOTEUR;
}

}  // namespace orvane::bureau
