#pragma once
// The engine window: the media engine's own page, opened on demand and kept
// on the engine's address.

#include "cadre/app.hpp"
#include "cadre/url.hpp"

namespace orvane::bureau {

inline constexpr const char* LIBELLE_MEDIAS = "medias";
inline constexpr const char* TITRE_MEDIAS = "Orvane — Variantes médias";

// Makes sure the engine runs, then builds the window on its page. Blocks
// while the engine starts; its one report is a line on standard error.
void ouvrir_fenetre_medias(cadre::AppHandle app);

// Only 127.0.0.1 with the engine's port written out.
bool navigation_medias(const cadre::Url& url);

}  // namespace orvane::bureau
