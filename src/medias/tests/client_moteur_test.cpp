#include "medias/client_moteur.hpp"

#include "medias/processus_moteur.hpp"
#include "support/processus_essai.hpp"
#include "support/serveur_essai.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace orvane::medias {
namespace {

using cadre::Json;
using essai::reponse_http;
using essai::RequeteRecue;
using essai::ServeurEssai;

// The token sits in exactly the single-quoted form the extractor looks for.
const std::string PAGE = "<script>const token='jeton-essai';</script>";

std::optional<std::string> jeton_en_cache(Etat& etat)
{
    // Copies the cached token under its lock. nullopt means no page has been read into this Etat
    // yet.
    return etat.jeton_moteur.avec([](std::optional<std::string>& j) { return j; });
}

// A stand-in engine: its page at "/", `api` for everything else.
ServeurEssai moteur_factice(std::string page, std::string api)
{
    // The handler returns raw HTTP text, and each received request is counted by requetes() and
    // nombre().
    return ServeurEssai(PORT_MOTEUR, [page = std::move(page), api = std::move(api)](const RequeteRecue& r) {
        return r.cible == "/" ? reponse_http(200, page, "text/html") : api;
    });
}

TEST(JetonDeLaPage, Table)
{
    struct Cas {
        std::string page;
        bool lu;
        std::string attendu;
    };
    // The first match wins ("a"), inner spaces are kept, and an empty token is valid. Double
    // quotes are not recognised and give "introuvable"; a missing closing quote gives "illisible".
    const Cas cas[] = {
        {PAGE, true, "jeton-essai"},
        {"const token='';", true, ""},
        {"const token='a' const token='b'", true, "a"},
        {"const token=' x y '", true, " x y "},
        {"const token=\"x\"", false, "jeton du moteur introuvable"},
        {"", false, "jeton du moteur introuvable"},
        {"const token='sans fin", false, "jeton du moteur illisible"},
        {"const token='", false, "jeton du moteur illisible"},
    };
    for (const auto& c : cas) {
        auto jeton = jeton_de_la_page(c.page);
        ASSERT_EQ(jeton.ok(), c.lu) << c.page;
        EXPECT_EQ(jeton.ok() ? jeton.value() : jeton.error(), c.attendu) << c.page;
    }
}

TEST(ClientMoteur, ReadsThePageOnceThenSendsWithTheToken)
{
    auto serveur = moteur_factice(PAGE, reponse_http(200, R"({"ok": true})"));
    Etat etat;
    // A GET carries no body, so this JSON is dropped; see the empty corps checked below.
    auto premiere = requete_moteur(etat, "GET", "/api/info", Json{{"ignore", 1}});
    ASSERT_TRUE(premiere.ok()) << premiere.error();
    EXPECT_EQ(premiere.value(), (Json{{"ok", true}}));
    EXPECT_EQ(jeton_en_cache(etat), "jeton-essai");
    ASSERT_TRUE(requete_moteur(etat, "GET", "/api/info", std::nullopt).ok());

    auto requetes = serveur.requetes();
    // Three requests arrive: one page read followed by two API calls, because the token is cached
    // after the first.
    ASSERT_EQ(requetes.size(), 3u);
    EXPECT_EQ(requetes[0].methode, "GET");
    EXPECT_EQ(requetes[0].cible, "/");
    EXPECT_FALSE(requetes[0].a_entete("X-Orvane-Token"));
    for (const auto& r : {requetes[1], requetes[2]}) {
        EXPECT_EQ(r.methode, "GET");
        EXPECT_EQ(r.cible, "/api/info");
        EXPECT_EQ(r.entete("X-Orvane-Token"), "jeton-essai");
        EXPECT_TRUE(r.corps.empty());
        EXPECT_FALSE(r.a_entete("Content-Type"));
    }
    for (const auto& r : requetes) {
        EXPECT_EQ(r.entete("Host"), "127.0.0.1:8765");
        EXPECT_FALSE(r.a_entete("Origin"));
    }
}

TEST(ClientMoteur, PostBodies)
{
    auto serveur = moteur_factice(PAGE, reponse_http(200, "{}"));
    Etat etat;
    ASSERT_TRUE(requete_moteur(etat, "POST", "/api/clear", std::nullopt).ok());
    // Lowercase "get" is not "GET", so it is sent as POST, as is "PUT" below.
    ASSERT_TRUE(requete_moteur(etat, "get", "/api/sources", Json{{"paths", {"/a b/é.jpg"}}}).ok());
    ASSERT_TRUE(requete_moteur(etat, "PUT", "/api/x", Json(nullptr)).ok());
    auto requetes = serveur.requetes();
    ASSERT_EQ(requetes.size(), 4u);
    const std::pair<std::string, std::string> attendus[] = {
        {"/api/clear", "{}"}, {"/api/sources", R"({"paths":["/a b/é.jpg"]})"}, {"/api/x", "null"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = requetes[i + 1];
        EXPECT_EQ(r.methode, "POST");
        EXPECT_EQ(r.cible, attendus[i].first);
        EXPECT_EQ(r.corps, attendus[i].second);
        EXPECT_EQ(r.entete("Content-Type"), "application/json");
        // Content-Length equals the byte size of the serialised body, so "é" counts as two bytes
        // under UTF-8.
        EXPECT_EQ(r.entete("Content-Length"), std::to_string(attendus[i].second.size()));
        EXPECT_EQ(r.entete("X-Orvane-Token"), "jeton-essai");
        EXPECT_FALSE(r.a_entete("Origin"));
    }
}

TEST(ClientMoteur, Answers)
{
    struct Cas {
        std::string reponse;
        bool ok;
        Json valeur;
        std::string erreur;
    };
    // A 2xx status with an empty or non-JSON body gives a null Json. Other statuses take "error"
    // when it is a string, even an empty one, and otherwise fall back to the generic engine
    // message.
    const Cas cas[] = {
        {reponse_http(201, R"({"id": "abc"})"), true, Json{{"id", "abc"}}, ""},
        {reponse_http(200, ""), true, Json(), ""},
        {reponse_http(200, "pas du JSON"), true, Json(), ""},
        {reponse_http(200, "[1, 2]"), true, Json{1, 2}, ""},
        {reponse_http(404, R"({"error": "Résultat introuvable."})"), false, {}, "Résultat introuvable."},
        {reponse_http(400, R"({"error": ""})"), false, {}, ""},
        {reponse_http(400, R"({"error": 12})"), false, {}, "Erreur de Variantes médias."},
        {reponse_http(500, "<html><body>Oups</body></html>", "text/html"), false, {}, "Erreur de Variantes médias."},
        {reponse_http(502, ""), false, {}, "Erreur de Variantes médias."},
        {reponse_http(400, R"(["error"])"), false, {}, "Erreur de Variantes médias."},
    };
    for (const auto& c : cas) {
        auto serveur = moteur_factice(PAGE, c.reponse);
        Etat etat;
        auto r = requete_moteur(etat, "GET", "/api/info", std::nullopt);
        ASSERT_EQ(r.ok(), c.ok) << c.reponse;
        if (c.ok)
            EXPECT_EQ(r.value(), c.valeur) << c.reponse;
        else
            EXPECT_EQ(r.error(), c.erreur) << c.reponse;
        // Two requests means the page read plus one API call: none of these statuses causes a
        // retry.
        EXPECT_EQ(serveur.nombre(), 2u) << c.reponse;
    }
}

TEST(ClientMoteur, UnreadablePages)
{
    const std::pair<std::string, std::string> cas[] = {
        {"<html>un autre programme</html>", "jeton du moteur introuvable"},
        {"<script>const token='sans fin", "jeton du moteur illisible"},
    };
    for (const auto& [page, erreur] : cas) {
        auto serveur = moteur_factice(page, reponse_http(200, "{}"));
        Etat etat;
        auto r = requete_moteur(etat, "GET", "/api/info", std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), erreur);
        // Only the page is requested, and nothing is cached when the token cannot be read.
        EXPECT_EQ(serveur.nombre(), 1u);
        EXPECT_FALSE(jeton_en_cache(etat));
    }
}

// An empty token is cached and sent as an empty header. The 403 leads to one page refetch and one
// retry, after which the error is returned: four requests in all.
TEST(ClientMoteur, EmptyTokenIsSentAndRefusedTwice)
{
    auto serveur = ServeurEssai(PORT_MOTEUR, [](const RequeteRecue& r) {
        if (r.cible == "/")
            return reponse_http(200, "const token='';", "text/html");
        return reponse_http(403, R"({"error": "Session locale invalide. Recharger la page."})");
    });
    Etat etat;
    auto r = requete_moteur(etat, "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Session locale invalide. Recharger la page.");
    EXPECT_EQ(jeton_en_cache(etat), "");
    auto requetes = serveur.requetes();
    ASSERT_EQ(requetes.size(), 4u);
    const char* cibles[] = {"/", "/api/info", "/", "/api/info"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(requetes[i].cible, cibles[i]);
    EXPECT_TRUE(requetes[1].a_entete("X-Orvane-Token"));
    EXPECT_EQ(requetes[1].entete("X-Orvane-Token"), "");
}

TEST(ClientMoteur, StaleTokenIsRefreshedOnce)
{
    std::atomic<int> pages{0};
    auto serveur = ServeurEssai(PORT_MOTEUR, [&](const RequeteRecue& r) {
        if (r.cible == "/")
            return reponse_http(200, "const token='neuf-" + std::to_string(++pages) + "';");
        if (r.entete("X-Orvane-Token") == "neuf-1")
            return reponse_http(200, R"({"ok": 1})");
        return reponse_http(403, R"({"error": "Session locale invalide. Recharger la page."})");
    });
    Etat etat;
    etat.jeton_moteur.avec([](std::optional<std::string>& j) { j = "ancien"; });
    auto r = requete_moteur(etat, "POST", "/api/clear", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(jeton_en_cache(etat), "neuf-1");
    auto requetes = serveur.requetes();
    ASSERT_EQ(requetes.size(), 3u);
    EXPECT_EQ(requetes[0].entete("X-Orvane-Token"), "ancien");
    EXPECT_EQ(requetes[1].cible, "/");
    EXPECT_EQ(requetes[2].entete("X-Orvane-Token"), "neuf-1");
    // The retry resends the same body, here the "{}" of an absent body.
    EXPECT_EQ(requetes[2].corps, "{}");
}

TEST(ClientMoteur, RequestsThatNeverLeave)
{
    // A token holding CR LF would inject a header, so the request is refused after the page read
    // alone.
    auto serveur = moteur_factice("const token='a\r\nX-Autre: 1';", reponse_http(200, "{}"));
    Etat etat;
    auto injecte = requete_moteur(etat, "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(injecte.ok());
    EXPECT_FALSE(injecte.error().empty());
    EXPECT_EQ(serveur.nombre(), 1u);

    etat.jeton_moteur.avec([](std::optional<std::string>& j) { j = "bon"; });
    // A target containing a space is also refused before sending, and the count stays at 1.
    auto espace = requete_moteur(etat, "GET", "/api/jobs/a b", std::nullopt);
    ASSERT_FALSE(espace.ok());
    EXPECT_FALSE(espace.error().empty());
    EXPECT_EQ(serveur.nombre(), 1u);
}

TEST(ClientMoteur, ConnectionLostGivesTheClientsDescription)
{
    // Something holds the port but closes every connection unanswered.
    auto serveur = ServeurEssai(PORT_MOTEUR, [](const RequeteRecue&) { return std::string(); });
    Etat etat;
    auto r = requete_moteur(etat, "GET", "/api/info", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    // The error is the transport's own description, not the generic engine message.
    EXPECT_NE(r.error(), "Erreur de Variantes médias.");
}

// The real engine behind a relay on the engine's port that counts exchanges.
TEST(ClientMoteurReel, ExchangesWithTheEngine)
{
    auto moteur = std::make_unique<essai::MoteurEssai>();
    // Atomic because the relay's thread reads the port while the test swaps engines.
    std::atomic<std::uint16_t> port{moteur->port()};
    ServeurEssai relais(PORT_MOTEUR, [&](const RequeteRecue& r) { return essai::relayer(r, port); });
    Etat etat;

    auto info = requete_moteur(etat, "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info.value().value("studio_contract_version", 0), 2);
    EXPECT_EQ(relais.nombre(), 2u);
    ASSERT_TRUE(jeton_en_cache(etat));
    // The real engine's token is 43 characters long.
    EXPECT_EQ(jeton_en_cache(etat)->size(), 43u);

    ASSERT_TRUE(requete_moteur(etat, "GET", "/api/info", std::nullopt).ok());
    EXPECT_EQ(relais.nombre(), 3u);

    auto inconnue = requete_moteur(etat, "GET", "/api/jobs/0123", std::nullopt);
    ASSERT_FALSE(inconnue.ok());
    EXPECT_EQ(inconnue.error(), "Résultat introuvable.");
    EXPECT_EQ(relais.nombre(), 4u);

    auto sans_corps = requete_moteur(etat, "POST", "/api/clear", std::nullopt);
    // Passes if the call succeeds or fails for any reason other than an empty body. The relay
    // shows that "{}" was sent.
    EXPECT_TRUE(sans_corps.ok() || sans_corps.error() != "Requête JSON trop grande ou vide.") << sans_corps.error();
    EXPECT_EQ(relais.requetes().back().corps, "{}");
    EXPECT_EQ(relais.nombre(), 5u);

    // A new engine run has a new token: request, page, request again.
    const auto ancien = *jeton_en_cache(etat);
    // The new engine rejects the cached token, so the request is answered by a refused attempt, a
    // page read and a retry: 5 + 3 = 8 requests.
    moteur = std::make_unique<essai::MoteurEssai>();
    port = moteur->port();
    ASSERT_TRUE(requete_moteur(etat, "GET", "/api/info", std::nullopt).ok());
    auto requetes = relais.requetes();
    ASSERT_EQ(requetes.size(), 8u);
    EXPECT_EQ(requetes[5].cible, "/api/info");
    EXPECT_EQ(requetes[6].cible, "/");
    EXPECT_EQ(requetes[7].cible, "/api/info");
    EXPECT_NE(*jeton_en_cache(etat), ancien);
}

}  // namespace
}  // namespace orvane::medias
