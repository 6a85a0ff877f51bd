/*
 * Table tests for the checks behind the API bridge. They cover which method and path may be
 * forwarded and with what body, which task ids are accepted, how a path is cut into components,
 * and when a folder contains a path. Each check takes plain strings, plus the set of picked paths
 * where relevant, and answers yes or no.
 */
#include "medias/controles.hpp"

#include <gtest/gtest.h>

namespace orvane::medias {
namespace {

using cadre::Json;

// One row of the table: the request as given, and whether requete_admise should admit it.
struct Cas {
    const char* methode;
    const char* chemin;
    std::optional<Json> corps;
    bool admise;
};

TEST(RequeteAdmise, Table)
{
    const std::set<std::string> choisis = {"/u/photos/a.jpg", "/u/videos"};
    // Only GET and POST, written exactly, pass, and only on paths under /api/ with something after
    // the slash. A query, a fragment or two dots anywhere, even inside a name like a..b, is
    // refused. Only the exact path /api/sources, with either method, has its body checked: it must
    // be an object whose paths array holds only strings that match picked entries verbatim, so
    // /u/videos/ and /U/photos/a.jpg fail. The paths /api/sources/ and /api/sources/remove are not
    // checked, and a jobs destination is not compared with the picks.
    const Cas cas[] = {
        {"GET", "/api/info", std::nullopt, true},
        {"GET", "/api/", std::nullopt, true},
        {"POST", "/api/jobs", Json{{"destination", "/n/importe/ou"}}, true},
        {"POST", "/api/jobs/0123abcd/cancel", std::nullopt, true},
        {"GET", "/api", std::nullopt, false},
        {"GET", "api/info", std::nullopt, false},
        {"GET", "/files/j/0/original", std::nullopt, false},
        {"GET", "/api/jobs/x?token=y", std::nullopt, false},
        {"GET", "/api/jobs/x#y", std::nullopt, false},
        {"GET", "/api/../files", std::nullopt, false},
        {"GET", "/api/jobs/a..b", std::nullopt, false},
        {"get", "/api/info", std::nullopt, false},
        {"PUT", "/api/import", std::nullopt, false},
        {"POST ", "/api/info", std::nullopt, false},
        {"POST", "/api/sources", Json{{"paths", Json::array()}}, true},
        {"POST", "/api/sources", Json{{"paths", {"/u/photos/a.jpg", "/u/videos"}}}, true},
        {"GET", "/api/sources", Json{{"paths", {"/u/photos/a.jpg"}}}, true},
        {"POST", "/api/sources", Json{{"paths", {"/u/photos/a.jpg", "/u/autre.jpg"}}}, false},
        {"GET", "/api/sources", Json{{"paths", {"/u/autre.jpg"}}}, false},
        {"POST", "/api/sources", Json{{"paths", {"/u/videos/"}}}, false},
        {"POST", "/api/sources", Json{{"paths", {"/U/photos/a.jpg"}}}, false},
        {"POST", "/api/sources", Json{{"paths", {1}}}, false},
        {"POST", "/api/sources", Json{{"paths", "/u/photos/a.jpg"}}, false},
        {"POST", "/api/sources", Json{{"chemins", {"/u/photos/a.jpg"}}}, false},
        {"POST", "/api/sources", Json::array({"/u/photos/a.jpg"}), false},
        {"POST", "/api/sources", std::nullopt, false},
        {"POST", "/api/sources/remove", Json{{"ids", {"x"}}}, true},
        {"POST", "/api/sources/", Json{{"paths", {"/u/autre.jpg"}}}, true},
    };
    for (const auto& c : cas)
        EXPECT_EQ(requete_admise(c.methode, c.chemin, c.corps, choisis), c.admise)
            << c.methode << " " << c.chemin << " " << (c.corps ? c.corps->dump() : "sans corps");
}

// With nothing picked yet, an empty list still passes and any path fails.
TEST(RequeteAdmise, SourcesBeforeAnyPick)
{
    EXPECT_TRUE(requete_admise("POST", "/api/sources", Json{{"paths", Json::array()}}, {}));
    EXPECT_FALSE(requete_admise("POST", "/api/sources", Json{{"paths", {"/a"}}}, {}));
}

// Hex digits of either case and dashes pass, including the empty string. 0x12 fails because of its
// x.
TEST(IdentifiantTache, HexDigitsAndDashesOnly)
{
    for (const char* admis : {"", "0123456789abcdefABCDEF", "ABC-123", "3f2a9c0e1b7d4e6f8a9b0c1d2e3f4a5b", "-"})
        EXPECT_TRUE(identifiant_tache_admis(admis)) << admis;
    for (const char* refuse : {"g", "abc/def", "abc def", "../x", "abc?", "é", "0x12", " ab"})
        EXPECT_FALSE(identifiant_tache_admis(refuse)) << refuse;
}

// The root becomes its own first component. Empty and dot parts are dropped unless a dot leads a
// relative path, and dot-dot is kept as written.
TEST(Composants, Cutting)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(composants("/u/out"), (V{"/", "u", "out"}));
    EXPECT_EQ(composants("/u//out/./x/"), (V{"/", "u", "out", "x"}));
    EXPECT_EQ(composants("./a/./b"), (V{".", "a", "b"}));
    EXPECT_EQ(composants("/./a"), (V{"/", "a"}));
    EXPECT_EQ(composants("a/../b"), (V{"a", "..", "b"}));
    EXPECT_EQ(composants("/"), (V{"/"}));
    EXPECT_EQ(composants(""), V{});
}

// Containment compares components, so trailing or doubled slashes and dot parts do not matter. J2
// is not J, case counts, and an absolute path never sits in a relative folder. Dot-dot is not
// resolved, so J/../b.jpg counts as inside.
TEST(DossierContient, ComponentRule)
{
    const std::string dossier = "/u/out/orvane-variantes-J";
    struct Contenu {
        const char* dossier;
        const char* chemin;
        bool dedans;
    };
    const Contenu cas[] = {
        {dossier.c_str(), "/u/out/orvane-variantes-J/001-x/variante-001.jpg", true},
        {dossier.c_str(), "/u/out/orvane-variantes-J", true},
        {dossier.c_str(), "/u/out/orvane-variantes-J/", true},
        {dossier.c_str(), "/u/out//orvane-variantes-J/./001-x/", true},
        {dossier.c_str(), "/u/out/orvane-variantes-J/../b.jpg", true},
        {dossier.c_str(), "/u/out/orvane-variantes-J2/a.jpg", false},
        {dossier.c_str(), "/u/out/Orvane-variantes-J/a.jpg", false},
        {dossier.c_str(), "/u/out", false},
        {dossier.c_str(), "u/out/orvane-variantes-J/a.jpg", false},
        {dossier.c_str(), "./u/out/orvane-variantes-J/a.jpg", false},
        {"/u/out/orvane-variantes-J/", "/u/out/orvane-variantes-J/a.jpg", true},
        {"relatif/dossier", "relatif/dossier/a.jpg", true},
        {"relatif/dossier", "/relatif/dossier/a.jpg", false},
        {"/", "/tout", true},
    };
    for (const auto& c : cas)
        EXPECT_EQ(dossier_contient(c.dossier, c.chemin), c.dedans) << c.dossier << " " << c.chemin;
}

}  // namespace
}  // namespace orvane::medias
