#pragma once
// Where the windows may go: the main window stays on the hosted host, the
// path "/__medias" brings up the engine window, links to elsewhere go to
// the system browser, and no page opens a window of its own.

#include "cadre/app.hpp"
#include "cadre/url.hpp"

#include <optional>
#include <string>

namespace orvane::bureau {

inline constexpr const char* CHEMIN_MEDIAS = "/__medias";

enum class IssueNavigation {
    poursuivre,      // the main window loads the address
    ouvrir_dehors,   // cancelled; the address is offered to the system browser
    fenetre_medias,  // cancelled; the engine window is shown or opened
};

// The decision alone, from the host of the application's address.
IssueNavigation issue_navigation(const std::optional<std::string>& hote_application, const cadre::Url& url);

// The main window's navigation handler: true lets the navigation proceed.
bool navigation_principale(const cadre::AppHandle& app, const std::optional<std::string>& hote_application,
                           const cadre::Url& url);

// Both windows' new-window handler: the window is always refused.
void nouvelle_fenetre(const cadre::AppHandle& app, const cadre::Url& url);

// http and https only.
bool lien_web(const cadre::Url& url);

// Hands a web address to the system browser; anything else, and any
// failure, is dropped without a word.
void ouvrir_lien_externe(const cadre::AppHandle& app, const cadre::Url& url);

}  // namespace orvane::bureau
