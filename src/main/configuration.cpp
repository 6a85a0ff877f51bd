/*
 * Assembles the application's cadre::Context from the compiled-in Reglages and the given assets.
 * Identity, icon and binary lists, and the updater plugin entry are filled from constants. The
 * steps that parse — the front-end URL, the package version and the access control — return the
 * first failure. A test certificate is trusted for the front-end host only when one is set.
 */
#include "main/configuration.hpp"

#include "main/capacites.hpp"
#include "main/icone.hpp"

namespace orvane::bureau {

namespace {

// The project's version, which the package's version file also carries.
constexpr const char* VERSION = ORVANE_VERSION;

}  // namespace

Reglages reglages_compiles()
{
    // Each value comes from an ORVANE_ build macro.
    return Reglages{ORVANE_ORIGINE_HEBERGEE, ORVANE_IDENTIFIANT, ORVANE_POINT_MISE_A_JOUR, ORVANE_CLE_MISE_A_JOUR,
                    ORVANE_CERTIFICAT_ESSAI};
}

cadre::Result<cadre::Context> contexte_application(std::map<std::string, std::string> assets, const Reglages& reglages)
{
    cadre::Context contexte;
    contexte.product_name = NOM_PRODUIT;
    contexte.version = VERSION;
    contexte.identifier = reglages.identifiant;

    auto frontale = cadre::parse_url(reglages.origine_hebergee + "/");
    if (!frontale)
        return cadre::failure("front-end URL: " + frontale.error());
    contexte.frontend_url = frontale.value();

    contexte.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    contexte.external_bins = {"binaires/orvane-media", "binaires/orvane-ffmpeg", "binaires/orvane-ffprobe"};
    contexte.plugins = cadre::Json::object();
    // This is the shape UpdaterPlugin::updater reads: an endpoints array with the one address, and
    // the Base64 key as pubkey.
    contexte.plugins["updater"] = {
        {"endpoints", cadre::Json::array({reglages.point_mise_a_jour})},
        {"pubkey", reglages.cle_publique_mise_a_jour},
        {"windows", {{"installMode", "passive"}}},
    };
    contexte.assets = std::move(assets);

    // VERSION must be a valid semantic version, or the whole context fails.
    auto version = cadre::parse_semver(VERSION);
    if (!version)
        return cadre::failure(version.error());
    contexte.package = {NOM_PRODUIT, version.value(), "", "", "orvane"};

    auto acces = controle_acces(contexte.frontend_url, reglages.origine_hebergee);
    if (!acces)
        return cadre::failure(acces.error());
    contexte.access = std::move(acces).value();
    contexte.default_icon = icone_par_defaut();
    // Skipped when the certificate is empty or the front-end URL has no host.
    if (!reglages.certificat_essai.empty() && contexte.frontend_url.host)
        contexte.trusted_certificates.push_back({*contexte.frontend_url.host, reglages.certificat_essai});
    return contexte;
}

}  // namespace orvane::bureau
