// Where the windows may go, and the scripts compiled into the main window.

#include "main/fenetre_medias.hpp"
#include "main/navigation.hpp"
#include "main/scripts_injectes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orvane::bureau {
namespace {

// Parses a test address. On failure it records a failure that names the text and returns a default
// Url so the loop goes on.
cadre::Url adresse(const std::string& texte)
{
    auto url = cadre::parse_url(texte);
    EXPECT_TRUE(url) << texte;
    return url ? url.value() : cadre::Url{};
}

// For each address, the case gives issue_navigation's expected outcome for the main window's host
// and whether lien_web counts it as web. The host must match exactly, though scheme, port and
// letter case are ignored. The trigger path must match exactly after dot segments are resolved, so
// a trailing slash, an extra segment, capitals or percent-encoded underscores continue normally.
TEST(NavigationPrincipale, DecidesByHostThenPath)
{
    using enum IssueNavigation;
    const std::optional<std::string> hote = "studio.orvane.app";
    struct Cas {
        const char* url;
        IssueNavigation issue;
        bool web;
    } cas[] = {
        // The application's host, whatever the scheme or port.
        {"https://studio.orvane.app/", poursuivre, true},
        {"https://studio.orvane.app/projets/12?vue=grille#haut", poursuivre, true},
        {"http://studio.orvane.app/projets", poursuivre, true},
        {"https://studio.orvane.app:8443/a", poursuivre, true},
        {"https://STUDIO.orvane.app/", poursuivre, true},
        // Any other host, even a near one.
        {"https://www.studio.orvane.app/", ouvrir_dehors, true},
        {"https://studio.orvane.app.exemple.fr/", ouvrir_dehors, true},
        {"https://orvane.app/", ouvrir_dehors, true},
        {"http://exemple.fr/__medias", ouvrir_dehors, true},
        // Non-web addresses elsewhere: cancelled, and never handed outside.
        {"mailto:equipe@orvane.app", ouvrir_dehors, false},
        {"tel:+33100000000", ouvrir_dehors, false},
        {"data:text/html,salut", ouvrir_dehors, false},
        {"blob:https://studio.orvane.app/0d2c", ouvrir_dehors, false},
        {"file:///tmp/x.html", ouvrir_dehors, false},
        {"orvane://ouvrir", ouvrir_dehors, false},
        // about: stays, and counts as the trigger on the exact path.
        {"about:blank", poursuivre, false},
        {"about:/__medias", fenetre_medias, false},
        // The trigger: the exact path, query and fragment ignored.
        {"https://studio.orvane.app/__medias", fenetre_medias, true},
        {"https://studio.orvane.app/__medias?depuis=menu#x", fenetre_medias, true},
        {"http://studio.orvane.app:81/__medias", fenetre_medias, true},
        {"https://studio.orvane.app/a/../__medias", fenetre_medias, true},
        {"https://studio.orvane.app/__medias/", poursuivre, true},
        {"https://studio.orvane.app/__medias/plus", poursuivre, true},
        {"https://studio.orvane.app/__MEDIAS", poursuivre, true},
        {"https://studio.orvane.app/%5F%5Fmedias", poursuivre, true},
        {"https://studio.orvane.app/__mediass", poursuivre, true},
    };
    for (const auto& c : cas) {
        auto url = adresse(c.url);
        EXPECT_EQ(issue_navigation(hote, url), c.issue) << c.url;
        EXPECT_EQ(lien_web(url), c.web) << c.url;
    }
}

// navigation_medias admits only the engine's loopback host with its exact port, under any scheme
// including ws. Another name for the machine, another or missing port, a neighbouring address,
// IPv6 loopback, the application host on that port and non-network schemes are refused.
TEST(NavigationMedias, OnlyTheEngineAddressWithItsPort)
{
    struct Cas {
        const char* url;
        bool admise;
    } cas[] = {
        {"http://127.0.0.1:8765/", true},
        {"http://127.0.0.1:8765/api/jobs/ab12?token=x", true},
        {"https://127.0.0.1:8765/", true},
        {"ws://127.0.0.1:8765/", true},
        {"http://2130706433:8765/", true},
        {"http://localhost:8765/", false},
        {"http://127.0.0.1:8766/", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.1:80/", false},
        {"http://127.0.0.2:8765/", false},
        {"http://[::1]:8765/", false},
        {"https://studio.orvane.app:8765/", false},
        {"about:blank", false},
        {"data:text/html,x", false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(navigation_medias(adresse(c.url)), c.admise) << c.url;
}

// The bridge script compiled into the program must equal, byte for byte, the file read in binary.
// The non-empty check keeps an unreadable file from matching an empty script.
TEST(ScriptsInjectes, AreTheTextsOfTheProgram)
{
    EXPECT_STREQ(SCRIPT_BUREAU, "window.orvaneBureau = true;");
    std::ifstream fichier(ORVANE_PONT_MEDIAS_JS, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(fichier)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(SCRIPT_PONT_MEDIAS, source);
    // The em dash and é are written as universal character names, so the expected bytes do not
    // depend on how this source file is saved.
    EXPECT_STREQ(TITRE_MEDIAS, "Orvane \u2014 Variantes m\u00e9dias");
}

}  // namespace
}  // namespace orvane::bureau
