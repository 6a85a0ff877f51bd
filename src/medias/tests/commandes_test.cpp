/*
 * Drives the bridge's commands against one shared test application: choosing paths through fake
 * native pickers, forwarding engine API requests, admitting a job's output folder, revealing
 * files, and the command dispatcher. The fixture builds the application with its dialog and opener
 * plug-ins once, then gives each test a fresh Etat and cleared pickers, so what one test picks or
 * admits does not reach the next. Commands that answer through a callback are turned into blocking
 * calls by attendre. The engine is played by a ServeurEssai listening on PORT_MOTEUR, whose
 * request log and count show what reached it.
 */
#include "medias/commandes.hpp"

#include "cadre/asset_scope.hpp"
#include "cadre/dialog.hpp"
#include "cadre/opener.hpp"
#include "medias/etat.hpp"
#include "medias/processus_moteur.hpp"
#include "support/processus_essai.hpp"
#include "support/scratch_folder.hpp"
#include "support/serveur_essai.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <future>

namespace orvane::medias {
namespace {

using cadre::Json;
using essai::reponse_http;
using essai::RequeteRecue;
using essai::ServeurEssai;
namespace fs = std::filesystem;

// Stands in for the native pickers. Each pick writes its kind into montre, and all of them answer
// from choix; pick_folder gives only the first entry, or nothing when choix is empty.
class FauxDialogues : public cadre::NativeDialogs {
public:
    std::vector<fs::path> choix;
    std::string montre;
    std::vector<cadre::FileFilter> filtres;

    std::vector<fs::path> pick_files(const std::vector<cadre::FileFilter>& f) override
    {
        montre = "fichiers";
        filtres = f;
        return choix;
    }
    std::vector<fs::path> pick_folders() override
    {
        montre = "dossiers";
        return choix;
    }
    std::optional<fs::path> pick_folder() override
    {
        montre = "dossier";
        if (choix.empty())
            return std::nullopt;
        return choix.front();
    }
    // Confirmation dialogs are not exercised here: ask succeeds without ever calling its callback.
    cadre::Result<void> ask(const cadre::MessageDialog&, std::function<void(bool)>) override { return {}; }
};

// An application without windows: the bridge's state, the two plug-ins it
// uses, the runtime and the asset scope. One for the whole test program, as
// in the desktop program, whose runtime is never torn down; each test gets a
// fresh state and fresh pickers.
class Commandes : public ::testing::Test {
protected:
    Commandes()
    {
        static FauxDialogues* dialogues = nullptr;
        // The lambda runs once for the whole program. Ownership of the fake moves into
        // DialogPlugin, so the raw pointer saved in dialogues is the only way back to it.
        static auto* partagee = [] {
            auto faux = std::make_unique<FauxDialogues>();
            dialogues = faux.get();
            auto* application = new orvane::essai::TestApp;
            application->plugin(std::make_unique<cadre::DialogPlugin>(std::move(faux)))
                .plugin(std::make_unique<cadre::OpenerPlugin>());
            return application;
        }();
        application_ = partagee;
        application_->manage<Etat>();
        // Assigning a new FauxDialogues over the object the plug-in owns clears choix, montre and
        // filtres, while the plug-in keeps the same pointer.
        dialogues_ = dialogues;
        *dialogues_ = FauxDialogues();
    }

    cadre::AppHandle app() const { return application_->handle(); }
    Etat& etat() const { return app().state<Etat>(); }
    // Copies of the two sets are taken under their guard, so assertions read a snapshot rather
    // than the live shared set.
    std::set<std::string> choisis() const
    {
        return etat().chemins_choisis.avec([](std::set<std::string>& s) { return s; });
    }
    std::set<std::string> autorises() const
    {
        return etat().dossiers_autorises.avec([](std::set<std::string>& s) { return s; });
    }

    // Turns a callback-style command into a blocking call: the command's callback fills the
    // promise and get() waits for it. The callback must be invoked exactly once, because a second
    // set_value throws and no call at all blocks forever.
    template <class F>
    cadre::Result<Json> attendre(F&& commande)
    {
        std::promise<cadre::Result<Json>> fin;
        commande([&fin](cadre::Result<Json> r) { fin.set_value(std::move(r)); });
        return fin.get_future().get();
    }
    // corps is captured by reference and moved into the command during the single call that
    // attendre makes.
    cadre::Result<Json> api(const std::string& methode, const std::string& chemin, std::optional<Json> corps)
    {
        return attendre([&](Reponse r) { medias_api(app(), methode, chemin, std::move(corps), std::move(r)); });
    }
    cadre::Result<Json> autoriser(const std::string& tache)
    {
        return attendre([&](Reponse r) { medias_autoriser(app(), tache, std::move(r)); });
    }

    orvane::essai::TestApp* application_;
    FauxDialogues* dialogues_;
};

// Each mode maps to one picker. fichiers opens the file picker with one photo-and-video filter,
// dossier opens the multi-folder picker, and destination opens the single-folder picker, which
// here drops /u/ignore. All returned paths accumulate in chemins_choisis across calls.
TEST_F(Commandes, ChoisirShowsThePickerOfTheModeAndRecordsEveryPath)
{
    dialogues_->choix = {"/u/a.jpg", "/u/b.m4v"};
    auto fichiers = medias_choisir(app(), "fichiers");
    ASSERT_TRUE(fichiers.ok());
    EXPECT_EQ(fichiers.value(), (Json{"/u/a.jpg", "/u/b.m4v"}));
    EXPECT_EQ(dialogues_->montre, "fichiers");
    ASSERT_EQ(dialogues_->filtres.size(), 1u);
    EXPECT_EQ(dialogues_->filtres[0].name, "Photos et vidéos");
    EXPECT_EQ(dialogues_->filtres[0].extensions,
              (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "mp4", "mov", "m4v"}));

    dialogues_->choix = {"/u/dossier"};
    EXPECT_EQ(medias_choisir(app(), "dossier").value(), Json{"/u/dossier"});
    EXPECT_EQ(dialogues_->montre, "dossiers");
    dialogues_->choix = {"/u/sortie", "/u/ignore"};
    EXPECT_EQ(medias_choisir(app(), "destination").value(), Json{"/u/sortie"});
    EXPECT_EQ(dialogues_->montre, "dossier");
    EXPECT_EQ(choisis(), (std::set<std::string>{"/u/a.jpg", "/u/b.m4v", "/u/dossier", "/u/sortie"}));

    // A cancelled picker yields an empty array rather than an error and records nothing, so the
    // set stays at the four paths recorded above.
    dialogues_->choix = {};
    for (const char* mode : {"fichiers", "dossier", "destination"}) {
        auto annule = medias_choisir(app(), mode);
        ASSERT_TRUE(annule.ok());
        EXPECT_EQ(annule.value(), Json::array());
    }
    EXPECT_EQ(choisis().size(), 4u);
}

// Modes match exactly. A capital letter, a plural, an empty name or a trailing space is refused
// before any picker opens, as montre staying empty shows.
TEST_F(Commandes, ChoisirRefusesOtherModesAndMendsNames)
{
    for (const char* mode : {"Fichiers", "dossiers", "", "destination "}) {
        dialogues_->montre.clear();
        auto r = medias_choisir(app(), mode);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Choix inconnu.");
        EXPECT_EQ(dialogues_->montre, "");
    }
    // A path whose bytes are not valid text comes back with the bad byte replaced. The replaced
    // form is what gets recorded, so later admission checks compare against the same string the
    // caller received.
    dialogues_->choix = {
        fs::path("/u/\xff"
                 "a.jpg")};
    auto r = medias_choisir(app(), "fichiers");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json{"/u/\xef\xbf\xbd"
                              "a.jpg"});
    EXPECT_EQ(choisis(), std::set<std::string>{"/u/\xef\xbf\xbd"
                                               "a.jpg"});
}

TEST_F(Commandes, ApiForwardsOnlyWhatPassesItsTests)
{
    // The fake engine answers the root page, answers an unknown-route error for /api/, and returns
    // an empty sources result for any other target.
    ServeurEssai moteur(PORT_MOTEUR, [](const RequeteRecue& r) {
        if (r.cible == "/")
            return reponse_http(200, "const token='t';");
        if (r.cible == "/api/")
            return reponse_http(404, R"({"error": "Route inconnue."})");
        return reponse_http(200, R"({"sources": [], "ignorees": []})");
    });
    dialogues_->choix = {"/u/a.jpg"};
    ASSERT_TRUE(medias_choisir(app(), "fichiers").ok());

    // Each of these breaks an admission rule: no slash after api, a path outside /api/, a query, a
    // dot-dot, a lowercase method, or a method other than GET and POST.
    for (auto [methode, chemin] : {std::pair{"GET", "/api"},
                                   {"GET", "/files/j/0/x"},
                                   {"GET", "/api/jobs/x?token=y"},
                                   {"GET", "/api/../files"},
                                   {"get", "/api/info"},
                                   {"PUT", "/api/info"}}) {
        auto r = api(methode, chemin, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Requête refusée.") << methode << " " << chemin;
    }
    // /u/b.jpg was never picked, so the whole request is refused even though /u/a.jpg was.
    auto autre = api("POST", "/api/sources", Json{{"paths", {"/u/a.jpg", "/u/b.jpg"}}});
    EXPECT_EQ(autre.error(), "Requête refusée.");
    // A count of zero, with not even the root page fetched, shows that refusal happens before the
    // engine is contacted.
    EXPECT_EQ(moteur.nombre(), 0u);

    auto sources = api("POST", "/api/sources", Json{{"paths", {"/u/a.jpg"}}});
    ASSERT_TRUE(sources.ok()) << sources.error();
    EXPECT_EQ(sources.value(), (Json{{"sources", Json::array()}, {"ignorees", Json::array()}}));
    // The body is forwarded to the engine as compact JSON.
    EXPECT_EQ(moteur.requetes().back().corps, R"({"paths":["/u/a.jpg"]})");

    // The message from an engine error body becomes the command's error text.
    auto racine = api("GET", "/api/", std::nullopt);
    ASSERT_FALSE(racine.ok());
    EXPECT_EQ(racine.error(), "Route inconnue.");
}

TEST_F(Commandes, AutoriserAdmitsTheJobsFolder)
{
    orvane::essai::ScratchFolder dossier_sortie;
    const std::string sortie = dossier_sortie.path().string();
    ServeurEssai moteur(PORT_MOTEUR, [&](const RequeteRecue& r) {
        if (r.cible == "/")
            return reponse_http(200, "const token='t';");
        if (r.cible == "/api/jobs/ABC-123")
            return reponse_http(200, Json{{"id", "x"}, {"output_directory", sortie}}.dump());
        if (r.cible == "/api/jobs/abc")
            return reponse_http(200, R"({"id": "abc", "status": "queued"})");
        if (r.cible == "/api/jobs/ab")
            return reponse_http(200, R"({"output_directory": null})");
        if (r.cible == "/api/jobs/a")
            return reponse_http(200, R"(["output_directory"])");
        if (r.cible == "/api/jobs/dd")
            return reponse_http(200, R"({"output_directory": "relatif/x"})");
        return reponse_http(404, R"({"error": "Résultat introuvable."})");
    });
    // Ids holding anything other than hex digits and dashes are refused locally, before any
    // request is sent.
    for (const char* refuse : {"a/b", "a b", "../x", "g"})
        EXPECT_EQ(autoriser(refuse).error(), "Tâche inconnue.");
    EXPECT_EQ(moteur.nombre(), 0u);

    // Admitting twice gives the same folder, and the set keeps a single entry.
    for (int fois = 0; fois < 2; ++fois) {
        auto r = autoriser("ABC-123");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), Json(sortie));
    }
    EXPECT_EQ(autorises(), std::set<std::string>{sortie});
    // Admission also widens the asset scope to files beneath that folder.
    EXPECT_TRUE(app().asset_scope().contains(sortie + "/001-a/variante-001.jpg"));

    // A missing key, a null folder and a body that is not an object all count as results not ready
    // yet.
    for (const char* pas_encore : {"abc", "ab", "a"})
        EXPECT_EQ(autoriser(pas_encore).error(), "Résultats pas encore disponibles.") << pas_encore;
    // The empty id passes the id check, so /api/jobs/ is requested and the engine's 404 message
    // comes back.
    EXPECT_EQ(autoriser("").error(), "Résultat introuvable.");
    EXPECT_EQ(moteur.requetes().back().cible, "/api/jobs/");

    // A relative output folder fails with a different error and is not added to the set.
    auto portee = autoriser("dd");
    ASSERT_FALSE(portee.ok());
    EXPECT_NE(portee.error(), "Résultats pas encore disponibles.");
    EXPECT_EQ(autorises().size(), 1u);
}

TEST_F(Commandes, RevelerOnlyInsideAdmittedFolders)
{
    orvane::essai::ScratchFolder dossier;
    const std::string d = dossier.path().string();
    EXPECT_EQ(medias_reveler(app(), d).error(), "Dossier non autorisé.");
    etat().dossiers_autorises.avec([&](std::set<std::string>& s) { s.insert(d); });
    // Reveal refuses d/../b.jpg, which dossier_contient on its own counts as inside. It also
    // refuses a name holding two dots, a sibling that only shares d as a prefix, and a folder
    // outside d.
    for (const std::string& refuse : {d + "2/a.jpg", d + "/../b.jpg", d + "/variante..jpg", std::string("/tmp")})
        EXPECT_EQ(medias_reveler(app(), refuse).error(), "Dossier non autorisé.") << refuse;
    // A missing file inside an admitted folder passes the folder check and then fails later with a
    // different error.
    auto absent = medias_reveler(app(), d + "/efface.jpg");
    ASSERT_FALSE(absent.ok());
    EXPECT_NE(absent.error(), "Dossier non autorisé.");
}

TEST_F(Commandes, ManifesteAlwaysFails)
{
    EXPECT_EQ(medias_manifeste().error(), "L’import des réglages internes n’est pas disponible dans Studio.");
}

TEST_F(Commandes, OtherNamesAreNotHandled)
{
    // The dispatcher claims only exact names. Case changes, trailing whitespace, a bare prefix and
    // another plug-in's command all return false.
    for (const char* nom : {"Medias_api", "medias_reveler ", "medias_Reveler", "medias", "plugin:opener|open_url"}) {
        cadre::Invocation appel{nom, Json::object(), app(), "main", nullptr};
        EXPECT_FALSE(gestionnaire_commandes(appel)) << nom;
    }
}

}  // namespace
}  // namespace orvane::medias
