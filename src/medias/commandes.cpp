#include "medias/commandes.hpp"

#include "cadre/asset_scope.hpp"
#include "cadre/dialog.hpp"
#include "cadre/opener.hpp"
#include "cadre/runtime.hpp"
#include "medias/client_moteur.hpp"
#include "medias/controles.hpp"
#include "medias/etat.hpp"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace orvane::medias {
namespace {

using cadre::Json;
using ResultatMoteur = cadre::Result<Json>;

void refuser(const cadre::Invocation& appel, const std::string& texte) { appel.reject(Json(texte)); }

// The runtime's failure first, then the engine client's.
template <class F>
void avec_reponse_moteur(const cadre::Invocation& appel, const cadre::Result<ResultatMoteur>& fin, F&& suite) {
    if (!fin) return refuser(appel, fin.error());
    if (!fin.value()) return refuser(appel, fin.value().error());
    suite(fin.value().value());
}

ResultatMoteur requete_api_bloquante(const cadre::AppHandle& app, const std::string& methode,
                                     const std::string& chemin, const std::optional<Json>& corps) {
    return requete_moteur(app, methode, chemin, corps);
}

ResultatMoteur lire_tache_bloquante(const cadre::AppHandle& app, const std::string& tache) {
    return requete_moteur(app, "GET", "/api/jobs/" + tache, std::nullopt);
}

// Bytes that are not UTF-8 become U+FFFD.
std::string texte_du_chemin(const std::filesystem::path& chemin) {
    const std::string& octets = chemin.native();
    gchar* valide = g_utf8_make_valid(octets.data(), static_cast<gssize>(octets.size()));
    std::string texte(valide);
    g_free(valide);
    return texte;
}

std::vector<std::filesystem::path> montrer_selecteur(cadre::NativeDialogs& dialogues, const std::string& mode) {
    if (mode == "fichiers")
        return dialogues.pick_files({{"Photos et vidéos", {"jpg", "jpeg", "png", "webp", "mp4", "mov", "m4v"}}});
    if (mode == "dossier") return dialogues.pick_folders();
    auto dossier = dialogues.pick_folder();
    if (!dossier) return {};
    return {*dossier};
}

}  // namespace

bool gestionnaire_commandes(cadre::Invocation appel) {
    if (appel.command == "medias_reveler") {
        medias_reveler(appel);
        return true;
    }
    using Commande = void (*)(const cadre::Invocation&);
    static const std::pair<std::string_view, Commande> taches[] = {
        {"medias_api", medias_api},
        {"medias_choisir", medias_choisir},
        {"medias_autoriser", medias_autoriser},
        {"medias_manifeste", medias_manifeste},
    };
    for (const auto& [nom, commande] : taches) {
        if (appel.command != nom) continue;
        cadre::Runtime& runtime = appel.app.runtime();
        runtime.spawn([commande = commande, appel = std::move(appel)] { commande(appel); });
        return true;
    }
    return false;
}

void medias_reveler(const cadre::Invocation& appel) {
    auto chemin = appel.arg<std::string>("chemin");
    if (!chemin) return refuser(appel, chemin.error());
    bool autorise = appel.app.state<Etat>().dossiers_autorises.avec([&](const std::set<std::string>& dossiers) {
        return std::any_of(dossiers.begin(), dossiers.end(),
                           [&](const std::string& dossier) { return dossier_contient(dossier, chemin.value()); });
    });
    // The ".." test comes after containment: dossier/../ailleurs lies inside by components.
    if (!autorise || chemin.value().find("..") != std::string::npos) return refuser(appel, "Dossier non autorisé.");
    auto montre = appel.app.plugin<cadre::OpenerPlugin>().reveal_item(chemin.value());
    if (!montre) return refuser(appel, montre.error());
    appel.resolve(nullptr);
}

void medias_choisir(const cadre::Invocation& appel) {
    auto mode = appel.arg<std::string>("mode");
    if (!mode) return refuser(appel, mode.error());
    if (mode.value() != "fichiers" && mode.value() != "dossier" && mode.value() != "destination")
        return refuser(appel, "Choix inconnu.");
    auto choisis = montrer_selecteur(appel.app.plugin<cadre::DialogPlugin>().dialogs(), mode.value());
    std::vector<std::string> textes;
    for (const auto& chemin : choisis) textes.push_back(texte_du_chemin(chemin));
    appel.app.state<Etat>().chemins_choisis.avec(
        [&](std::set<std::string>& chemins) { chemins.insert(textes.begin(), textes.end()); });
    appel.resolve(Json(textes));
}

void medias_api(const cadre::Invocation& appel) {
    auto methode = appel.arg<std::string>("methode");
    if (!methode) return refuser(appel, methode.error());
    auto chemin = appel.arg<std::string>("chemin");
    if (!chemin) return refuser(appel, chemin.error());
    auto corps = appel.optional_arg("corps");
    bool admise = appel.app.state<Etat>().chemins_choisis.avec([&](const std::set<std::string>& choisis) {
        return requete_admise(methode.value(), chemin.value(), corps, choisis);
    });
    if (!admise) return refuser(appel, "Requête refusée.");
    appel.app.runtime().spawn_blocking<ResultatMoteur>(
        [app = appel.app, methode = methode.value(), chemin = chemin.value(), corps = std::move(corps)] {
            return requete_api_bloquante(app, methode, chemin, corps);
        },
        [appel](cadre::Result<ResultatMoteur> fin) {
            avec_reponse_moteur(appel, fin, [&](const Json& valeur) { appel.resolve(valeur); });
        });
}

void medias_autoriser(const cadre::Invocation& appel) {
    auto tache = appel.arg<std::string>("tache");
    if (!tache) return refuser(appel, tache.error());
    if (!identifiant_tache_admis(tache.value())) return refuser(appel, "Tâche inconnue.");
    appel.app.runtime().spawn_blocking<ResultatMoteur>(
        [app = appel.app, tache = tache.value()] { return lire_tache_bloquante(app, tache); },
        [appel](cadre::Result<ResultatMoteur> fin) {
            avec_reponse_moteur(appel, fin, [&](const Json& instantane) {
                auto dossier = instantane.is_object() ? instantane.find("output_directory") : instantane.end();
                if (!instantane.is_object() || dossier == instantane.end() || !dossier->is_string())
                    return refuser(appel, "Résultats pas encore disponibles.");
                const std::string texte = dossier->get<std::string>();
                auto admis = appel.app.asset_scope().allow_directory(texte);
                if (!admis) return refuser(appel, admis.error());
                appel.app.state<Etat>().dossiers_autorises.avec(
                    [&](std::set<std::string>& dossiers) { dossiers.insert(texte); });
                appel.resolve(texte);
            });
        });
}

void medias_manifeste(const cadre::Invocation& appel) {
    refuser(appel, "L’import des réglages internes n’est pas disponible dans Studio.");
}

}  // namespace orvane::medias
