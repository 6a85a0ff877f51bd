/*
 * Checks that the restart prompt's message puts the given version text into its fixed French
 * sentence unchanged, including the pre-release and build parts.
 */
#include "main/mise_a_jour.hpp"

#include <gtest/gtest.h>

namespace orvane::bureau {
namespace {

TEST(MiseAJour, MessageNamesTheInstalledVersion)
{
    EXPECT_EQ(message_mise_a_jour("0.3.0"), "La version 0.3.0 de Orvane est installée. Redémarrer maintenant ?");
    EXPECT_EQ(message_mise_a_jour("1.0.0-rc.1+7"),
              "La version 1.0.0-rc.1+7 de Orvane est installée. Redémarrer maintenant ?");
}

}  // namespace
}  // namespace orvane::bureau
