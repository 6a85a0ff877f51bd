#include "cadre/opener.hpp"

#include <gtest/gtest.h>

namespace orvane::cadre {
namespace {

// The item is resolved first, so a missing one fails before any file manager is asked.
TEST(Opener, RevealNeedsAnExistingItem)
{
    OpenerPlugin opener;
    auto r = opener.reveal_item("/nonexistent-orvane/variante-001.jpg");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("/nonexistent-orvane/variante-001.jpg"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace orvane::cadre
