/*
 * Builds the access data for the bridge commands. The manifest has an "allow-" and a "deny-"
 * permission for each of the five commands. The single capability grants four of them to the
 * window "main", for local pages and the hosted and development origins. controle_acces resolves
 * both against the front-end address.
 */
#include "main/capacites.hpp"

#include <algorithm>

namespace orvane::bureau {
namespace {

const std::vector<std::string> COMMANDES = {
    "medias_api", "medias_autoriser", "medias_choisir", "medias_manifeste", "medias_reveler",
};

std::string identifiant(const char* sens, const std::string& commande)
{
    // For example, "allow" and "medias_api" give "allow-medias-api".
    std::string id = std::string(sens) + "-" + commande;
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

}  // namespace

cadre::Manifest manifeste_application()
{
    cadre::Manifest manifeste{"orvane", {}};
    for (const auto& c : COMMANDES)
        manifeste.permissions.push_back({identifiant("allow", c), {c}, {}});
    for (const auto& c : COMMANDES)
        manifeste.permissions.push_back({identifiant("deny", c), {}, {c}});
    return manifeste;
}

cadre::Capability capacite_principale(const std::string& origine_hebergee)
{
    return cadre::Capability{
        .windows = {"main"},
        .webviews = {},
        .local = true,
        .remote = {origine_hebergee + "/*", std::string(ORIGINE_DEVELOPPEMENT) + "/*"},
        .permissions = {"allow-medias-api", "allow-medias-autoriser", "allow-medias-choisir", "allow-medias-reveler"},
    };
}

cadre::Result<cadre::AccessControl> controle_acces(const cadre::Url& adresse_frontale,
                                                   const std::string& origine_hebergee)
{
    return cadre::AccessControl::resolve(adresse_frontale, {manifeste_application()},
                                         {capacite_principale(origine_hebergee)});
}

}  // namespace orvane::bureau
