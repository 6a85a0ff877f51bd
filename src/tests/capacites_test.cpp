#include "main/capacites.hpp"

#include <gtest/gtest.h>

namespace orvane::bureau {
namespace {

// The hosted origin has no trailing slash; acces appends one to form the frontend URL.
const char* ORIGINE = "https://studio.orvane.example";

cadre::AccessControl acces()
{
    auto frontale = cadre::parse_url(std::string(ORIGINE) + "/");
    auto acl = controle_acces(frontale.value(), ORIGINE);
    EXPECT_TRUE(acl.ok()) << acl.error();
    return std::move(acl).value();
}

struct Appel {
    const char* fenetre;
    const char* page;  // nullptr: the caller's address is unknown
    const char* commande;
    bool admis;
};

TEST(Capacites, AccessTable)
{
    const auto acl = acces();
    // Command names match exactly, so a changed case or a trailing space is refused. Other hosts,
    // ports, schemes, subdomains, about: pages, an unknown page and any window other than main are
    // refused too.
    const Appel appels[] = {
        {"main", "https://studio.orvane.example/", "medias_api", true},
        {"main", "https://studio.orvane.example/studio?x=1#y", "medias_autoriser", true},
        {"main", "https://studio.orvane.example:443/", "medias_choisir", true},
        {"main", "https://studio.orvane.example/", "medias_reveler", true},
        {"main", "https://studio.orvane.example/", "medias_manifeste", false},
        {"main", "https://studio.orvane.example/", "Medias_api", false},
        {"main", "https://studio.orvane.example/", "medias_api ", false},
        {"main", "https://studio.orvane.example/", "plugin:opener|open_url", false},
        {"main", "https://studio.orvane.example/", "inconnue", false},
        {"main", "http://localhost:8081/", "medias_api", true},
        {"main", "http://localhost:8081/page", "medias_reveler", true},
        {"main", "http://localhost:8081/", "medias_manifeste", false},
        {"main", "http://127.0.0.1:8081/", "medias_api", false},
        {"main", "http://localhost:8082/", "medias_api", false},
        {"main", "https://localhost:8081/", "medias_api", false},
        {"main", "http://studio.orvane.example/", "medias_api", false},
        {"main", "https://studio.orvane.example:8443/", "medias_api", false},
        {"main", "https://www.studio.orvane.example/", "medias_api", false},
        {"main", "https://studio.orvane.example.evil/", "medias_api", false},
        {"main", "about:blank", "medias_api", false},
        {"main", "about:srcdoc", "medias_choisir", false},
        {"main", nullptr, "medias_api", false},
        {"medias", "http://127.0.0.1:8765/", "medias_api", false},
        {"medias", "https://studio.orvane.example/", "medias_api", false},
        {"medias", "https://studio.orvane.example/", "medias_manifeste", false},
        {"main2", "https://studio.orvane.example/", "medias_api", false},
        {"Main", "https://studio.orvane.example/", "medias_api", false},
        {"", "https://studio.orvane.example/", "medias_api", false},
    };
    for (const auto& a : appels) {
        // The parsed page lives in this optional for the whole iteration, so the pointer handed to
        // Caller stays valid while admits runs. A null page gives a null pointer.
        std::optional<cadre::Url> page;
        if (a.page)
            page = cadre::parse_url(a.page).value();
        // The window name fills both the second and third fields of Caller.
        cadre::Caller caller{a.commande, a.fenetre, a.fenetre, page ? &*page : nullptr};
        EXPECT_EQ(acl.admits(caller), a.admis) << a.fenetre << " " << (a.page ? a.page : "-") << " " << a.commande;
    }
}

TEST(Capacites, ResolvedTables)
{
    const auto acl = acces();
    EXPECT_TRUE(acl.denied().empty());
    // Exactly four commands are allowed; medias_manifeste is absent, matching its refusal in the
    // access table.
    ASSERT_EQ(acl.allowed().size(), 4u);
    for (const char* commande : {"medias_api", "medias_autoriser", "medias_choisir", "medias_reveler"}) {
        auto it = acl.allowed().find(commande);
        ASSERT_NE(it, acl.allowed().end()) << commande;
        const auto& entrees = it->second;
        // Each command has three entries in order: a local one, one for the hosted host name and
        // one on port 8081. Each is limited to window main with no webviews listed.
        ASSERT_EQ(entrees.size(), 3u);
        EXPECT_TRUE(entrees[0].local);
        EXPECT_EQ(entrees[1].remote->component(cadre::UrlPattern::hostname), "studio.orvane.example");
        EXPECT_EQ(entrees[2].remote->component(cadre::UrlPattern::port), "8081");
        for (const auto& e : entrees) {
            EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(e.webviews.empty());
        }
    }
}

TEST(Capacites, ManifestHoldsTenPermissions)
{
    auto m = manifeste_application();
    // Indexes 3 and 9 are fixed positions in the permission list, so reordering it breaks this
    // test.
    ASSERT_EQ(m.permissions.size(), 10u);
    EXPECT_EQ(m.permissions[3].identifier, "allow-medias-manifeste");
    EXPECT_EQ(m.permissions[3].allow, std::vector<std::string>{"medias_manifeste"});
    EXPECT_EQ(m.permissions[9].identifier, "deny-medias-reveler");
    EXPECT_EQ(m.permissions[9].deny, std::vector<std::string>{"medias_reveler"});
}

TEST(Capacites, RefusalText)
{
    EXPECT_EQ(cadre::refusal_text("medias_manifeste"), "Command medias_manifeste not allowed by ACL");
}

}  // namespace
}  // namespace orvane::bureau
