/*
 * Decides and carries out where the main window may go. issue_navigation classifies a URL by host,
 * scheme and path, and navigation_principale acts on that class. It either lets the load proceed,
 * hands the address to the system browser, or shows the engine window. The engine window is opened
 * on a detached task because starting the engine blocks. Only http and https addresses ever reach
 * the system browser; new windows are never created.
 */
#include "main/navigation.hpp"

#include "cadre/opener.hpp"
#include "cadre/runtime.hpp"
#include "cadre/window.hpp"
#include "main/fenetre_medias.hpp"

namespace orvane::bureau {

IssueNavigation issue_navigation(const std::optional<std::string>& hote_application, const cadre::Url& url)
{
    // Scheme and port take no part: the host alone is the application's.
    bool hote_application_vise = url.host == hote_application;
    // "about" URLs such as about:blank stay in the window even though their host differs, then
    // meet the path test below.
    if (!hote_application_vise && url.scheme != "about")
        return IssueNavigation::ouvrir_dehors;
    // An allowed URL whose path is exactly "/__medias" brings up the engine window; "/__medias/"
    // or any other path loads normally.
    if (url.path != CHEMIN_MEDIAS)
        return IssueNavigation::poursuivre;
    return IssueNavigation::fenetre_medias;
}

bool navigation_principale(const cadre::AppHandle& app, const std::optional<std::string>& hote_application,
                           const cadre::Url& url)
{
    switch (issue_navigation(hote_application, url)) {
    case IssueNavigation::poursuivre: return true;
    case IssueNavigation::ouvrir_dehors: ouvrir_lien_externe(app, url); return false;
    case IssueNavigation::fenetre_medias: break;
    }
    // An existing engine window is brought forward rather than built again under the same label.
    if (auto fenetre = app.webview_window(LIBELLE_MEDIAS)) {
        (void)fenetre->show();
        (void)fenetre->set_focus();
    } else {
        // Making sure of the engine can take seconds: never on this thread.
        cadre::spawn_detached([app] { ouvrir_fenetre_medias(app); });
    }
    // The main window's navigation is cancelled in both branches, so it stays on its page.
    return false;
}

void nouvelle_fenetre(const cadre::AppHandle& app, const cadre::Url& url)
{
    // The requested window itself is never created.
    ouvrir_lien_externe(app, url);
}

bool lien_web(const cadre::Url& url)
{
    return url.scheme == "http" || url.scheme == "https";
}

void ouvrir_lien_externe(const cadre::AppHandle& app, const cadre::Url& url)
{
    // Schemes such as mailto or file are dropped here.
    if (!lien_web(url))
        return;
    (void)app.plugin<cadre::OpenerPlugin>().open_url(url.serialize());
}

}  // namespace orvane::bureau
