/*
 * Dispatches the page's media commands and implements them. gestionnaire_commandes finds the name
 * in a fixed table. It answers medias_reveler on the calling thread and runs the others as runtime
 * tasks. Each executer decodes its arguments and answers the invocation through repondre_a, which
 * resolves it or rejects it with the error text. Engine requests run on the blocking pool through
 * requete_moteur. Two sets in Etat link the commands. Paths picked by medias_choisir feed
 * requete_admise in medias_api, and folders admitted by medias_autoriser are the only ones
 * medias_reveler accepts.
 */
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
#include <iterator>
#include <string_view>
#include <utility>

namespace orvane::medias {
namespace {

using cadre::Json;
using ResultatMoteur = cadre::Result<Json>;

// The runtime's failure first, then the engine client's.
template <class F>
void apres_moteur(const cadre::Result<ResultatMoteur>& fin, const Reponse& repondre, F&& suite)
{
    // The outer result is the runtime's, set when the blocking task itself failed; the inner one
    // is the engine client's.
    if (!fin)
        return repondre(cadre::failure(fin.error()));
    if (!fin.value())
        return repondre(cadre::failure(fin.value().error()));
    suite(fin.value().value());
}

void repondre_a(const cadre::Invocation& appel, const cadre::Result<Json>& resultat)
{
    // A rejection carries the error text as a JSON string.
    if (resultat)
        appel.resolve(resultat.value());
    else
        appel.reject(Json(resultat.error()));
}

Reponse reponse_de(const cadre::Invocation& appel)
{
    // The invocation is copied into the callback, so the answer can come later from another
    // thread.
    return [appel](cadre::Result<Json> resultat) { repondre_a(appel, resultat); };
}

// Each command decodes its arguments and runs its body.
void executer_api(const cadre::Invocation& appel)
{
    auto methode = appel.arg<std::string>("methode");
    if (!methode)
        return repondre_a(appel, cadre::failure(methode.error()));
    auto chemin = appel.arg<std::string>("chemin");
    if (!chemin)
        return repondre_a(appel, cadre::failure(chemin.error()));
    // The body is optional.
    medias_api(appel.app, methode.value(), chemin.value(), appel.optional_arg("corps"), reponse_de(appel));
}

void executer_autoriser(const cadre::Invocation& appel)
{
    auto tache = appel.arg<std::string>("tache");
    if (!tache)
        return repondre_a(appel, cadre::failure(tache.error()));
    medias_autoriser(appel.app, tache.value(), reponse_de(appel));
}

void executer_choisir(const cadre::Invocation& appel)
{
    auto mode = appel.arg<std::string>("mode");
    if (!mode)
        return repondre_a(appel, cadre::failure(mode.error()));
    // Runs on a runtime task because the picker blocks until closed.
    repondre_a(appel, medias_choisir(appel.app, mode.value()));
}

void executer_reveler(const cadre::Invocation& appel)
{
    auto chemin = appel.arg<std::string>("chemin");
    if (!chemin)
        return repondre_a(appel, cadre::failure(chemin.error()));
    repondre_a(appel, medias_reveler(appel.app, chemin.value()));
}

void executer_manifeste(const cadre::Invocation& appel)
{
    // No argument is read; the answer is always the same failure.
    repondre_a(appel, medias_manifeste());
}

// One dispatch entry: the command name, whether it runs inline, and its executer.
struct Commande {
    std::string_view nom;
    bool sur_place;  // answered on the calling thread before the dispatch returns
    void (*executer)(const cadre::Invocation&);
};

// Only these five names are claimed; the search is linear.
constexpr Commande COMMANDES[] = {
    {"medias_api", false, executer_api},
    {"medias_choisir", false, executer_choisir},
    {"medias_autoriser", false, executer_autoriser},
    {"medias_manifeste", false, executer_manifeste},
    {"medias_reveler", true, executer_reveler},
};

ResultatMoteur requete_api_bloquante(const cadre::AppHandle& app, const std::string& methode, const std::string& chemin,
                                     const std::optional<Json>& corps)
{
    return requete_moteur(app, methode, chemin, corps);
}

ResultatMoteur lire_tache_bloquante(const cadre::AppHandle& app, const std::string& tache)
{
    return requete_moteur(app, "GET", "/api/jobs/" + tache, std::nullopt);
}

// Bytes that are not UTF-8 become U+FFFD.
std::string texte_du_chemin(const std::filesystem::path& chemin)
{
    // On POSIX, native() is the path's raw bytes.
    const std::string& octets = chemin.native();
    // The returned copy is newly allocated, so it is freed once copied into the string.
    gchar* valide = g_utf8_make_valid(octets.data(), static_cast<gssize>(octets.size()));
    std::string texte(valide);
    g_free(valide);
    return texte;
}

std::vector<std::filesystem::path> montrer_selecteur(cadre::NativeDialogs& dialogues, const std::string& mode)
{
    // "fichiers" picks several files filtered to these extensions and "dossier" picks several
    // folders. "destination", the only other mode let through, picks one folder and gives an empty
    // list on cancel.
    if (mode == "fichiers")
        return dialogues.pick_files({{"Photos et vidéos", {"jpg", "jpeg", "png", "webp", "mp4", "mov", "m4v"}}});
    if (mode == "dossier")
        return dialogues.pick_folders();
    auto dossier = dialogues.pick_folder();
    if (!dossier)
        return {};
    return {*dossier};
}

}  // namespace

bool gestionnaire_commandes(cadre::Invocation appel)
{
    const auto* commande = std::find_if(std::begin(COMMANDES), std::end(COMMANDES),
                                        [&](const Commande& c) { return c.nom == appel.command; });
    // False hands any other command back to the framework.
    if (commande == std::end(COMMANDES))
        return false;
    if (commande->sur_place) {
        commande->executer(appel);
        return true;
    }
    cadre::Runtime& runtime = appel.app.runtime();
    // The invocation is moved into the task and the function pointer is copied.
    runtime.spawn([executer = commande->executer, appel = std::move(appel)] { executer(appel); });
    return true;
}

cadre::Result<Json> medias_reveler(const cadre::AppHandle& app, const std::string& chemin)
{
    // The path must lie inside one of the folders that medias_autoriser has admitted.
    bool autorise = app.state<Etat>().dossiers_autorises.avec([&](const std::set<std::string>& dossiers) {
        return std::any_of(dossiers.begin(), dossiers.end(),
                           [&](const std::string& dossier) { return dossier_contient(dossier, chemin); });
    });
    // The ".." test comes after containment: dossier/../ailleurs lies inside by components.
    if (!autorise || chemin.find("..") != std::string::npos)
        return cadre::failure("Dossier non autorisé.");
    // The opener's failure text is passed on as is.
    auto montre = app.plugin<cadre::OpenerPlugin>().reveal_item(chemin);
    if (!montre)
        return cadre::failure(montre.error());
    // Success answers null.
    return Json(nullptr);
}

cadre::Result<Json> medias_choisir(const cadre::AppHandle& app, const std::string& mode)
{
    // An unknown mode is refused before any picker opens.
    if (mode != "fichiers" && mode != "dossier" && mode != "destination")
        return cadre::failure("Choix inconnu.");
    auto choisis = montrer_selecteur(app.plugin<cadre::DialogPlugin>().dialogs(), mode);
    std::vector<std::string> textes;
    for (const auto& chemin : choisis)
        textes.push_back(texte_du_chemin(chemin));
    // Picked paths are recorded for later admission checks in medias_api. The set ignores
    // duplicates, and a cancel adds nothing and answers [].
    app.state<Etat>().chemins_choisis.avec(
        [&](std::set<std::string>& chemins) { chemins.insert(textes.begin(), textes.end()); });
    return Json(textes);
}

void medias_api(const cadre::AppHandle& app, const std::string& methode, const std::string& chemin,
                std::optional<Json> corps, Reponse repondre)
{
    // Admission reads the picked paths at call time; a refused request never reaches the engine.
    bool admise = app.state<Etat>().chemins_choisis.avec(
        [&](const std::set<std::string>& choisis) { return requete_admise(methode, chemin, corps, choisis); });
    if (!admise)
        return repondre(cadre::failure("Requête refusée."));
    // The HTTP exchange runs on the blocking pool, and the answer comes from the completion
    // callback.
    app.runtime().spawn_blocking<ResultatMoteur>(
        [app, methode, chemin, corps = std::move(corps)] { return requete_api_bloquante(app, methode, chemin, corps); },
        [repondre = std::move(repondre)](cadre::Result<ResultatMoteur> fin) {
            apres_moteur(fin, repondre, [&](const Json& valeur) { repondre(valeur); });
        });
}

void medias_autoriser(const cadre::AppHandle& app, const std::string& tache, Reponse repondre)
{
    // The task identifier is checked before it becomes part of "/api/jobs/" + tache.
    if (!identifiant_tache_admis(tache))
        return repondre(cadre::failure("Tâche inconnue."));
    app.runtime().spawn_blocking<ResultatMoteur>(
        [app, tache] { return lire_tache_bloquante(app, tache); },
        [app, repondre = std::move(repondre)](cadre::Result<ResultatMoteur> fin) {
            apres_moteur(fin, repondre, [&](const Json& instantane) {
                // A snapshot {"output_directory":"/x"} admits and answers "/x". A missing or
                // non-string field, or a snapshot that is not an object, gives the
                // not-yet-available failure.
                auto dossier = instantane.is_object() ? instantane.find("output_directory") : instantane.end();
                if (!instantane.is_object() || dossier == instantane.end() || !dossier->is_string())
                    return repondre(cadre::failure("Résultats pas encore disponibles."));
                const std::string texte = dossier->get<std::string>();
                // Admitted to the scope first: a folder in the set can always be served.
                auto admis = app.asset_scope().allow_directory(texte);
                if (!admis)
                    return repondre(cadre::failure(admis.error()));
                // Recorded only after the scope accepted it, so a scope failure leaves the folder
                // unrevealable.
                app.state<Etat>().dossiers_autorises.avec(
                    [&](std::set<std::string>& dossiers) { dossiers.insert(texte); });
                repondre(Json(texte));
            });
        });
}

cadre::Result<Json> medias_manifeste()
{
    // A fixed failure, whatever the call.
    return cadre::failure("L’import des réglages internes n’est pas disponible dans Studio.");
}

}  // namespace orvane::medias
