/*
 * Checks that parse_or_discard parses ordinary JSON as Json::parse does, accepts nesting up to
 * exactly MAX_JSON_DEPTH, and returns a discarded value for empty, unfinished, malformed or deeper
 * input.
 */
#include "cadre/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cadre {
namespace {

std::string nested(int depth, const std::string& inner = "")
{
    // nested(2, "x") gives "[[x]]".
    return std::string(static_cast<std::size_t>(depth), '[') + inner
           + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ParseOrDiscard, DiscardsWhatIsNotJsonOrNestsTooDeep)
{
    EXPECT_EQ(parse_or_discard(R"({"a":[1,"x"]})"), Json::parse(R"({"a":[1,"x"]})"));
    EXPECT_EQ(parse_or_discard(nested(MAX_JSON_DEPTH)), Json::parse(nested(MAX_JSON_DEPTH)));
    for (const std::string& text : {std::string(), std::string("{"), std::string("\"\xff\""),
                                    nested(MAX_JSON_DEPTH + 1), nested(100000), std::string(65536, '{')})
        EXPECT_TRUE(parse_or_discard(text).is_discarded()) << text.size();
    // Brackets inside strings are text, not nesting.
    const std::string brackets(2000, '[');
    // 2000 brackets inside a string, followed by an escaped quote, parse as one string element
    // without counting as depth.
    EXPECT_EQ(parse_or_discard("[\"" + brackets + "\\\"\"]"), Json::array({brackets + "\""}));
}

}  // namespace
}  // namespace orvane::cadre
