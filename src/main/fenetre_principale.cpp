/*
 * Builds the main window on the hosted application's address. It sets the dark theme, the
 * background colour, the two injected scripts and handlers that keep navigation on the
 * application's host and refuse new windows. Only once the window exists is the update check
 * spawned on the runtime. Each handler owns its own copy of the app handle.
 */
#include "main/fenetre_principale.hpp"

#include "cadre/runtime.hpp"
#include "cadre/url.hpp"
#include "cadre/window.hpp"
#include "main/mise_a_jour.hpp"
#include "main/navigation.hpp"
#include "main/scripts_injectes.hpp"

#include <optional>
#include <string>

namespace orvane::bureau {

// Adjacent literals join at compile time, so the macro must expand to a string literal.
extern const char* const URL_APPLICATION = ORVANE_ORIGINE_HEBERGEE "/";

namespace {
// The same opaque colour as the icon's dark fill.
constexpr cadre::Rgba FOND = {21, 28, 38, 255};
}

cadre::Result<void> creer_fenetre_principale(const cadre::AppHandle& app)
{
    // Each lambda moves its own copy, while `app` itself stays in use for the builder and the
    // runtime below.
    cadre::AppHandle pour_navigation = app;
    cadre::AppHandle pour_nouvelles = app;

    auto adresse = cadre::parse_url(URL_APPLICATION);
    if (!adresse)
        return cadre::failure(adresse.error());
    // Read once here and compared with every navigation target's host.
    std::optional<std::string> hote_application = adresse.value().host;

    auto fenetre =
        cadre::WindowBuilder(app, LIBELLE_PRINCIPALE, adresse.value())
            .title("Orvane")
            .inner_size(1280, 820)
            .dark_theme()
            .background_color(FOND)
            .min_inner_size(900, 600)
            .initialization_script(SCRIPT_BUREAU)
            .initialization_script(SCRIPT_PONT_MEDIAS)
            .on_navigation([app = std::move(pour_navigation), hote = std::move(hote_application)](
                               const cadre::Url& url) { return navigation_principale(app, hote, url); })
            .on_new_window([app = std::move(pour_nouvelles)](const cadre::Url& url) { nouvelle_fenetre(app, url); })
            .build();
    if (!fenetre)
        return cadre::failure(fenetre.error());

    cadre::AppHandle pour_mise_a_jour = app;
    // A failed build returns above, so no update check runs without a window.
    app.runtime().spawn([tache = std::move(pour_mise_a_jour)] { verifier_mise_a_jour(tache); });
    return {};
}

}  // namespace orvane::bureau
