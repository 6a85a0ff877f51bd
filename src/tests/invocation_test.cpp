/*
 * Checks how an Invocation decodes its JSON arguments by key and the exact wording of its errors,
 * and that ipc_page_script embeds the asset base, the frame key and the IPC object name.
 */
#include "cadre/ipc.hpp"

#include <gtest/gtest.h>

namespace orvane::cadre {
namespace {

// Builds a medias_api call from window "main" with an empty app handle. The command name appears
// in every error text below.
Invocation call(Json args)
{
    return Invocation{"medias_api", std::move(args), AppHandle(nullptr), "main", nullptr};
}

TEST(Invocation, DecodesArgumentsByKey)
{
    auto c = call({{"methode", "GET"}, {"n", 3}, {"x", 1.5}, {"b", true}, {"nul", nullptr}, {"corps", {{"a", 1}}}});
    EXPECT_EQ(c.arg<std::string>("methode").value(), "GET");
    EXPECT_EQ(c.arg<int>("n").value(), 3);
    EXPECT_EQ(c.arg<double>("x").value(), 1.5);
    // An integer argument can also be read as a double.
    EXPECT_EQ(c.arg<double>("n").value(), 3.0);
    EXPECT_EQ(c.arg<bool>("b").value(), true);
    EXPECT_EQ(c.arg<Json>("corps").value(), Json({{"a", 1}}));
    EXPECT_EQ(c.optional_arg("corps"), Json({{"a", 1}}));
    // optional_arg gives nothing for both a null value and a missing key.
    EXPECT_FALSE(c.optional_arg("nul"));
    EXPECT_FALSE(c.optional_arg("absent"));
}

TEST(Invocation, ArgumentErrors)
{
    auto c = call({{"methode", 1}, {"nul", nullptr}});
    struct {
        Result<std::string> r;
        const char* text;
    } cases[] = {
        {c.arg<std::string>("methode"), "invalid args `methode` for command `medias_api`: expected a string"},
        {c.arg<std::string>("chemin"), "invalid args `chemin` for command `medias_api`: missing required key"},
        {c.arg<std::string>("nul"), "invalid args `nul` for command `medias_api`: expected a string"},
    };
    for (const auto& k : cases) {
        ASSERT_FALSE(k.r.ok());
        EXPECT_EQ(k.r.error(), k.text);
    }
    EXPECT_FALSE(c.arg<bool>("methode").ok());
    EXPECT_FALSE(c.arg<int>("nul").ok());
}

TEST(Invocation, PageScriptCarriesTheAssetBaseAndTheFrameKey)
{
    auto script = ipc_page_script("https://127.0.0.1:1234/s3cret/", "c1e");
    // Both values are embedded as quoted string literals.
    EXPECT_NE(script.find("\"https://127.0.0.1:1234/s3cret/\""), std::string::npos);
    EXPECT_NE(script.find("\"frame=c1e\""), std::string::npos);
    EXPECT_NE(script.find("__CADRE_IPC__"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cadre
