#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::Json;

std::array<unsigned char, 32> test_key()
{
    std::array<unsigned char, 32> key{};
    for (int i = 0; i < 32; ++i)
        key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    return key;
}

std::string refusal(const Json& settings)
{
    try {
        orvane::reglages_internes(settings, test_key());
    } catch (const orvane::MediaError& e) {
        return e.what();
    }
    return "";
}

TEST(ReglagesInternes, DefaultsAndTheSeedOfTheVariation)
{
    // Seeds computed with Python: int.from_bytes(hmac.new(bytes(range(32)), v, sha256).digest()[:6], "big").
    auto settings = orvane::reglages_internes(Json::object(), test_key());
    EXPECT_EQ(settings.count(), 3);
    EXPECT_EQ(settings.preset(), "light");
    EXPECT_EQ(settings.layout(), "original");
    EXPECT_EQ(settings.fit(), "pad");
    EXPECT_TRUE(settings.crop() && settings.brightness() && settings.contrast() && settings.saturation());
    EXPECT_FALSE(settings.grain() || settings.mirror() || settings.speed() || settings.pitch());
    EXPECT_EQ(settings.seed(), 162522857708129);
    EXPECT_EQ(orvane::reglages_internes(Json{{"variation", "abc-XYZ_9"}}, test_key()).seed(), 114468163278966);

    auto chosen = orvane::reglages_internes(
        Json{{"fit", "crop"}, {"count", 7}, {"layout", "square"}, {"preset", "balanced"}}, test_key());
    EXPECT_EQ(chosen.count(), 7);
    EXPECT_EQ(chosen.fit(), "crop");
    EXPECT_EQ(chosen.layout(), "square");
    EXPECT_EQ(chosen.preset(), "balanced");
    EXPECT_EQ(chosen.seed(), 162522857708129);
}

TEST(ReglagesInternes, Refusals)
{
    const std::string kInvalid = "Réglages Studio invalides. Mets l’application à jour.";
    const std::string kVariation = "Renouvelle les variations puis réessaie.";
    const std::pair<Json, std::string> cases[] = {
        {Json::array(), kInvalid},
        {Json(nullptr), kInvalid},
        {Json{{"crop", false}}, kInvalid},
        {Json{{"variation", std::string(81, 'a')}}, kVariation},
        {Json{{"variation", ""}}, kVariation},
        {Json{{"variation", "été"}}, kVariation},
        {Json{{"variation", "a b"}}, kVariation},
        {Json{{"variation", nullptr}}, kVariation},
        {Json{{"variation", 5}}, kVariation},
        {Json{{"count", "3"}}, "Choisir entre 1 et 100 variantes par source."},
        {Json{{"count", true}}, "Choisir entre 1 et 100 variantes par source."},
        {Json{{"count", 3.0}}, "Choisir entre 1 et 100 variantes par source."},
        {Json{{"layout", "portrait"}}, "Réglage ou format de cadrage inconnu."},
        {Json{{"fit", "stretch"}}, "Choisir des marges ou un recadrage."},
    };
    for (const auto& [settings, text] : cases)
        EXPECT_EQ(refusal(settings), text) << settings;
    EXPECT_EQ(refusal(Json{{"variation", std::string(80, 'Z')}}), "");
}

Json sample_state(const char* status)
{
    Json state = Json::object();
    state["id"] = "0123456789abcdef0123456789abcdef";
    state["status"] = status;
    state["total"] = 3;
    state["completed"] = 1;
    state["failed"] = 1;
    state["fraction"] = 0;
    state["phase"] = "Encodage";
    state["current"] = "photo.jpg · 2/3";
    state["results"] = Json::array({Json{
        {"source", Json{{"name", "photo.jpg"}, {"sha256", "ab"}, {"kind", "image"}, {"width", 10}}},
        {"variant", 1},
        {"recipe", Json{{"zoom", 1.02}}},
        {"file", "001-photo/variante-001.jpg"},
        {"elapsed_seconds", 0.25},
        {"validation", Json{{"decodable", true}, {"width", 10}}},
        {"sha256", "cd"},
        {"visual_sample", Json::object()},
    }});
    state["errors"] = Json::array({
        Json{{"source", "clip.mov"},
             {"error", "Impossible de lire les informations du média."},
             {"variants_skipped", 3}},
        Json{{"source", "photo.jpg"}, {"variant", 2}, {"error", "[Errno 28] No space left on device: '/x'"}},
        Json{{"source", nullptr}, {"error", "[Errno 13] Permission denied: '/dest'"}},
    });
    state["settings"] = Json{{"count", 3}};
    state["preview"] = false;
    state["capabilities"] = Json{{"formats", Json::array()}};
    state["duplicates"] = Json::array({Json{{"first", "a"}, {"identical", "b"}}});
    state["output_directory"] = "/out/orvane-variantes-x";
    return state;
}

TEST(InstantanePublic, CopiesOnlyWhatIsListedInOrder)
{
    Json snapshot = orvane::instantane_public(sample_state("running"));
    std::vector<std::string> keys;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "status", "total", "completed", "failed", "fraction", "current",
                                              "preview", "output_directory", "studio_contract_version", "phase",
                                              "results", "errors", "duplicates"}));
    EXPECT_EQ(snapshot["phase"], "Préparation en cours");
    EXPECT_EQ(snapshot["studio_contract_version"], 2);
    EXPECT_TRUE(snapshot["fraction"].is_number_integer());
    EXPECT_EQ(
        orvane::dump_answer(snapshot["results"]),
        R"([{"source": {"name": "photo.jpg", "kind": "image"}, "variant": 1, "file": "001-photo/variante-001.jpg", "validation": {"decodable": true}}])");
    EXPECT_EQ(
        orvane::dump_answer(snapshot["errors"]),
        R"([{"source": "clip.mov", "variants_skipped": 3, "error": "Ce format ou ces dimensions ne sont pas pris en charge. Essaie un autre fichier."}, )"
        R"({"source": "photo.jpg", "variant": 2, "error": "Ce fichier n’a pas pu être préparé. Vérifie la source et réessaie."}, )"
        R"({"source": null, "error": "Ce dossier n’est pas accessible. Choisis un autre dossier."}])");
    EXPECT_EQ(snapshot["duplicates"], Json::array({Json{{"first", "a"}, {"identical", "b"}}}));
}

TEST(InstantanePublic, PhaseFromStatusAndMissingPieces)
{
    const std::pair<const char*, const char*> phases[] = {
        {"queued", "Préparation en cours"}, {"running", "Préparation en cours"},  {"cancelled", "Arrêté"},
        {"completed", "Terminé"},           {"completed_with_errors", "Terminé"}, {"failed", "Terminé"},
    };
    for (const auto& [status, phase] : phases)
        EXPECT_EQ(orvane::instantane_public(sample_state(status))["phase"], phase) << status;

    Json bare = Json{{"id", "x"},
                     {"status", "queued"},
                     {"results", Json::array({Json{{"variant", 1}},
                                              Json{{"source", Json{{"name", "a.png"}}}, {"validation", nullptr}},
                                              Json{{"validation", Json{{"width", 2}}}}})}};
    Json snapshot = orvane::instantane_public(bare);
    EXPECT_FALSE(snapshot.contains("output_directory"));
    EXPECT_FALSE(snapshot.contains("elapsed_seconds"));
    EXPECT_EQ(
        orvane::dump_answer(snapshot["results"]),
        R"([{"source": {"name": null, "kind": null}, "variant": 1, "file": null, "validation": {"decodable": false}}, )"
        R"({"source": {"name": "a.png", "kind": null}, "variant": null, "file": null, "validation": {"decodable": false}}, )"
        R"({"source": {"name": null, "kind": null}, "variant": null, "file": null, "validation": {"decodable": false}}])");
    EXPECT_EQ(snapshot["errors"], Json::array());
    EXPECT_EQ(snapshot["duplicates"], Json::array());
}

}  // namespace
