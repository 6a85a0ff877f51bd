/*
 * Builds the application context from an empty argument and the compiled settings with
 * contexte_application, then checks its fields. These cover product and package identity, the
 * frontend URL, icons, bundled binaries and the single updater plugin. Further cases show that a
 * malformed hosted origin makes building fail. They also show that is_local accepts any path and
 * query on the hosted origin, but not another scheme or port.
 */
#include "main/configuration.hpp"

#include <gtest/gtest.h>

namespace orvane::bureau {
namespace {

TEST(Configuration, CompiledInContext)
{
    auto fait = contexte_application({});
    ASSERT_TRUE(fait.ok()) << fait.error();
    const auto& c = fait.value();
    EXPECT_EQ(c.product_name, "Orvane");
    EXPECT_EQ(c.version, "0.2.4");
    EXPECT_FALSE(c.identifier.empty());
    EXPECT_EQ(c.frontend_url.scheme, "https");
    EXPECT_EQ(c.frontend_url.path, "/");
    // The frontend URL is the hosted origin plus a root path.
    EXPECT_EQ(c.frontend_url.serialize(), reglages_compiles().origine_hebergee + "/");
    EXPECT_EQ(c.package.name, "Orvane");
    EXPECT_EQ(c.package.crate_name, "orvane");
    EXPECT_EQ(c.package.version.text(), "0.2.4");
    EXPECT_TRUE(c.package.version.pre.empty());
    EXPECT_TRUE(c.package.authors.empty());
    EXPECT_TRUE(c.assets.empty());
    EXPECT_EQ(c.icons.size(), 5u);
    EXPECT_EQ(c.external_bins,
              (std::vector<std::string>{"binaires/orvane-media", "binaires/orvane-ffmpeg", "binaires/orvane-ffprobe"}));
    EXPECT_EQ(c.default_icon.width, 32);
    EXPECT_EQ(c.default_icon.height, 32);
    // A 32 by 32 image at four bytes per pixel: 32 × 32 × 4 = 4096.
    EXPECT_EQ(c.default_icon.rgba.size(), 4096u);
    EXPECT_EQ(c.trusted_certificates.size(), 0u);
}

TEST(Configuration, UpdaterSettings)
{
    auto c = contexte_application({}).value();
    ASSERT_EQ(c.plugins.size(), 1u);
    const auto& maj = c.plugins.at("updater");
    ASSERT_EQ(maj.at("endpoints").size(), 1u);
    auto point = cadre::parse_url(maj.at("endpoints")[0].get<std::string>());
    ASSERT_TRUE(point.ok());
    EXPECT_EQ(point.value().scheme, "https");
    EXPECT_EQ(point.value().path, "/maj/latest.json");
    EXPECT_FALSE(point.value().query);
    EXPECT_EQ(maj.at("pubkey"), reglages_compiles().cle_publique_mise_a_jour);
    EXPECT_EQ(maj.at("windows"), cadre::Json({{"installMode", "passive"}}));
}

TEST(Configuration, BadOriginFails)
{
    // Copying the compiled settings means only the origin differs.
    Reglages r = reglages_compiles();
    r.origine_hebergee = "pas une adresse";
    EXPECT_FALSE(contexte_application({}, r).ok());
}

TEST(Configuration, LocalPagesAreTheHostedOrigin)
{
    auto c = contexte_application({}).value();
    auto meme = cadre::parse_url(reglages_compiles().origine_hebergee + "/n/importe?quoi").value();
    EXPECT_TRUE(c.access.is_local(meme));
    // Each copy changes a single component of the same URL, isolating scheme and then port.
    auto http = meme;
    http.scheme = "http";
    EXPECT_FALSE(c.access.is_local(http));
    auto port = meme;
    port.port = 8443;
    EXPECT_FALSE(c.access.is_local(port));
}

}  // namespace
}  // namespace orvane::bureau
