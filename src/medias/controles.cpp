/*
 * Checks page requests and paths, using text only. requete_admise accepts a request only if the
 * path starts with "/api/" and contains no "..", "?" or "#", and the method is GET or POST. For
 * "/api/sources", the body's `paths` must all be paths the user chose. composants splits a path
 * into components, and dossier_contient compares those lists as a prefix.
 */
#include "medias/controles.hpp"

#include <algorithm>

namespace orvane::medias {
namespace {

bool chemins_sources_choisis(const std::optional<cadre::Json>& corps, const std::set<std::string>& chemins_choisis)
{
    if (!corps || !corps->is_object())
        return false;
    auto paths = corps->find("paths");
    if (paths == corps->end() || !paths->is_array())
        return false;
    // all_of is true on an empty range, so `"paths": []` passes. A single non-string element
    // rejects the whole body.
    return std::all_of(paths->begin(), paths->end(), [&](const cadre::Json& element) {
        return element.is_string() && chemins_choisis.count(element.get<std::string>()) == 1;
    });
}

}  // namespace

bool requete_admise(const std::string& methode, const std::string& chemin, const std::optional<cadre::Json>& corps,
                    const std::set<std::string>& chemins_choisis)
{
    // rfind from position 0 only matches at the start, so this is a prefix test.
    if (chemin.rfind("/api/", 0) != 0)
        return false;
    if (chemin.find("..") != std::string::npos)
        return false;
    if (chemin.find_first_of("?#") != std::string::npos)
        return false;
    if (methode != "GET" && methode != "POST")
        return false;
    if (chemin == "/api/sources")
        return chemins_sources_choisis(corps, chemins_choisis);
    return true;
}

bool identifiant_tache_admis(std::string_view tache)
{
    return std::all_of(tache.begin(), tache.end(), [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::vector<std::string> composants(std::string_view chemin)
{
    std::vector<std::string> liste;
    const bool racine = !chemin.empty() && chemin.front() == '/';
    if (racine)
        liste.emplace_back("/");
    std::size_t debut = 0;
    // `<=` runs one last pass after the final separator. "/a//b/" yields "/", "a", "b": the empty
    // pieces between and after the slashes are dropped.
    while (debut <= chemin.size()) {
        auto fin = std::min(chemin.find('/', debut), chemin.size());
        auto morceau = chemin.substr(debut, fin - debut);
        const bool premier = liste.empty();
        // Only a leading "." on a relative path is kept: "./x" gives ".", "x", while "a/./b" gives
        // "a", "b".
        if (!morceau.empty() && (morceau != "." || (premier && !racine)))
            liste.emplace_back(morceau);
        debut = fin + 1;
    }
    return liste;
}

bool dossier_contient(std::string_view dossier, std::string_view chemin)
{
    auto d = composants(dossier);
    auto c = composants(chemin);
    // Components are compared literally, so "/a" contains "/a/b" but not "/ab", since "a" differs
    // from "ab".
    return d.size() <= c.size() && std::equal(d.begin(), d.end(), c.begin());
}

}  // namespace orvane::medias
