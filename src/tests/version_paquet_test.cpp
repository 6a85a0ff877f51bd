// The package target marks each package with the project's version; the
// updater refuses a package whose mark is not its announced version, so the
// mark of the shipped package must be the program's own running version.

#include "main/configuration.hpp"

#include <gtest/gtest.h>

namespace orvane::bureau {
namespace {

TEST(VersionPaquet, IsTheProgramsOwnVersion)
{
    auto fait = contexte_application({});
    ASSERT_TRUE(fait.ok()) << fait.error();
    EXPECT_EQ(fait.value().package.version.text(), ORVANE_VERSION_PAQUET);
}

}  // namespace
}  // namespace orvane::bureau
