/*
 * Tests the engine's JSON layer: number printing and rounding with format_double and round_to, and
 * three writers. dump_answer writes one line, dump_manifest indents by two spaces, and
 * dump_signature sorts keys and escapes non-ASCII text. The reader parse_json is checked against
 * the Json library's own parser, for encoding detection, for what it refuses and for its depth
 * limit. The member lookup helper is tested last.
 */
#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using orvane::Json;

namespace {

struct DoubleCase {
    double value;
    const char* text;
};

// Each double prints as the shortest text that reads back to it, always with a point or an
// exponent: whole numbers get ".0". Exponents appear from 1e16 up and below 0.0001 (0.0001 stays,
// 0.00005 gives 5e-05), with at least two digits. Infinity prints as Infinity.
TEST(Json, DoublesPrintAsShortestRoundTrip)
{
    const DoubleCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {0.00005, "5e-05"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.25e22, "1.25e+22"},
        {-2.5, "-2.5"},
        {0.98, "0.98"},
        {1.2e-300, "1.2e-300"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::format_double(c.value), c.text) << c.text;
}

// round_to works on the stored binary value, not its decimal text, and breaks exact ties to the
// even digit.
TEST(Json, RoundingUsesTheExactValueTiesToEven)
{
    // 2.675 is stored as 2.67499999...; 0.125 is exact and ties to even.
    EXPECT_EQ(orvane::round_to(2.675, 2), 2.67);
    EXPECT_EQ(orvane::round_to(0.125, 2), 0.12);
    // 0.375 is exact and a tie, so it goes to the even 0.38.
    EXPECT_EQ(orvane::round_to(0.375, 2), 0.38);
    EXPECT_EQ(orvane::round_to(1.0000005, 6), 1.000001);  // stored just above the tie
    EXPECT_EQ(orvane::round_to(12.3456789, 3), 12.346);
    // A small negative value rounding to zero keeps its sign, giving -0.0.
    EXPECT_TRUE(std::signbit(orvane::round_to(-0.0000001, 6)));
}

TEST(Json, AnswerFormat)
{
    Json v = Json::object();
    v["error"] = "Hôte local requis.";
    EXPECT_EQ(orvane::dump_answer(v), "{\"error\": \"Hôte local requis.\"}");

    Json w = Json::object();
    w["a"] = Json::array({1, 2.0, true, nullptr, "x/y"});
    w["b"] = Json::object();
    w["c"] = Json::array();
    w["d"] = std::string("q\"\\\n\r\t\b\f\x01\x1f");
    EXPECT_EQ(orvane::dump_answer(w),
              R"({"a": [1, 2.0, true, null, "x/y"], "b": {}, "c": [], "d": "q\"\\\n\r\t\b\f\u0001\u001f"})");
}

// dump_manifest keeps insertion order, writes an empty array or object as [] or {} on one line,
// and ends with no newline.
TEST(Json, ManifestFormat)
{
    Json v = Json::object();
    v["id"] = "abc";
    v["fraction"] = 0;
    v["results"] = Json::array({Json{{"file", "001-é/variante-001.jpg"}}});
    v["errors"] = Json::array();
    v["meta"] = Json::object();
    EXPECT_EQ(orvane::dump_manifest(v),
              "{\n"
              "  \"id\": \"abc\",\n"
              "  \"fraction\": 0,\n"
              "  \"results\": [\n"
              "    {\n"
              "      \"file\": \"001-é/variante-001.jpg\"\n"
              "    }\n"
              "  ],\n"
              "  \"errors\": [],\n"
              "  \"meta\": {}\n"
              "}");
}

TEST(Json, SignatureFormatSortsKeysAndEscapes)
{
    Json v = Json::object();
    v["zoom"] = 1.02;
    v["b"] = 0;
    v["Z"] = "é😀";
    v["a"] = Json::array({0.5, 1});
    EXPECT_EQ(orvane::dump_signature(v), R"({"Z": "\u00e9\ud83d\ude00", "a": [0.5, 1], "b": 0, "zoom": 1.02})");
}

TEST(Json, ReaderKeepsOrderAndKinds)
{
    // A repeated key keeps its first position but takes its last value. 2.0 stays a float and 3 an
    // integer.
    Json v = orvane::parse_json(R"({"b": 1, "a": 2.0, "b": 3})");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.begin().key(), "b");
    EXPECT_EQ(v["b"], 3);  // last duplicate wins
    EXPECT_TRUE(v["b"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
}

// The engine's reader builds what the library's own builds: the same
// values, members in the same order, numbers of the same kinds.
TEST(Json, ReaderBuildsWhatTheLibraryReads)
{
    // Covers integer extremes, an exponent beyond double range, escapes with a surrogate pair,
    // nesting, and duplicate keys at several depths. When the library throws on a text, parse_json
    // must throw JsonError too.
    const char* const texts[] = {
        "null",
        "true",
        "-3",
        "18446744073709551615",
        "-9223372036854775808",
        "1.5",
        "1e400",
        R"("\u00e9 \ud83d\ude00 \n")",
        "[]",
        "{}",
        R"([[], {}, [1, [2.0, {"a": [3]}]], "x"])",
        R"({"z": 1, "a": {"y": [true, false, null], "b": {}}, "m": [0]})",
        R"([{"a": 1, "b": 2, "a": {"c": [4]}}, {"a": [1, 2], "a": 3}])",
    };
    for (const char* text : texts) {
        Json library;
        try {
            library = Json::parse(text);
        } catch (const Json::exception&) {
            EXPECT_THROW(orvane::parse_json(text), orvane::JsonError) << text;
            continue;
        }
        const Json ours = orvane::parse_json(text);
        EXPECT_EQ(ours, library) << text;
        // Equality treats 1 and 1.0 as equal, so the printed forms are compared as well to catch a
        // changed number kind.
        EXPECT_EQ(orvane::dump_answer(ours), orvane::dump_answer(library)) << text;
    }
}

struct EncodedCase {
    const char* name;
    std::string bytes;
};

// parse_json detects UTF-8 with or without a BOM, and UTF-16 and UTF-32 in either byte order. In
// the wider forms é is the single code unit 0xE9.
TEST(Json, ReaderRecognisesEncodings)
{
    using namespace std::string_literals;
    const EncodedCase cases[] = {
        {"utf-8", "{\"k\": \"é\"}"s},
        {"utf-8 bom", "\xEF\xBB\xBF{\"k\": \"é\"}"s},
        {"utf-16le", "{\0\"\0k\0\"\0:\0\"\0\xE9\0\"\0}\0"s},
        {"utf-16be", "\0{\0\"\0k\0\"\0:\0\"\0\xE9\0\"\0}"s},
        {"utf-16le bom", "\xFF\xFE{\0\"\0k\0\"\0:\0\"\0\xE9\0\"\0}\0"s},
        {"utf-32le", "{\0\0\0\"\0\0\0k\0\0\0\"\0\0\0:\0\0\0\"\0\0\0\xE9\0\0\0\"\0\0\0}\0\0\0"s},
        {"utf-32be", "\0\0\0{\0\0\0\"\0\0\0k\0\0\0\"\0\0\0:\0\0\0\"\0\0\0\xE9\0\0\0\"\0\0\0}"s},
    };
    for (const auto& c : cases) {
        Json v = orvane::parse_json(c.bytes);
        EXPECT_EQ(v["k"], "é") << c.name;
    }
}

TEST(Json, ReaderRefusesWhatIsNotOneValue)
{
    // Refuses empty input, an unfinished value, two values, a trailing comma, single quotes,
    // invalid UTF-8 and a lone BOM. Surrounding spaces are allowed.
    for (const char* text : {"", "{", "{} {}", "[1,]", "{'a': 1}", "\xC3(", "\xEF\xBB\xBF"})
        EXPECT_THROW(orvane::parse_json(text), orvane::JsonError) << text;
    EXPECT_EQ(orvane::parse_json(" 7 "), 7);
    // A NUL byte is neither white space nor allowed raw in a string: the
    // value does not end there.
    using namespace std::string_view_literals;
    // The sv literals keep the embedded NUL bytes that a const char* would cut off.
    for (std::string_view text : {"{}\0"sv, "{}\0garbage"sv, "\0{}"sv, "[\"a\0\"]"sv, "{\0\0\0}\0\0\0\0\0\0\0"sv})
        EXPECT_THROW(orvane::parse_json(text), orvane::JsonError) << text.size();
}

// Values deeper than the limit never reach the writers, whose recursion once
// overflowed the stack on a body of 32,768 nested arrays.
TEST(Json, ReaderRefusesDeepNesting)
{
    // Builds depth opening brackets, then inner, then as many closing brackets.
    auto nested = [](int depth, const std::string& inner = "") {
        return std::string(static_cast<std::size_t>(depth), '[') + inner
               + std::string(static_cast<std::size_t>(depth), ']');
    };
    const int limit = orvane::kMaxJsonDepth;
    // Exactly kMaxJsonDepth levels are accepted and read back unchanged from both writers.
    Json deepest = orvane::parse_json(nested(limit));
    EXPECT_EQ(orvane::parse_json(orvane::dump_answer(deepest)), deepest);
    EXPECT_EQ(orvane::parse_json(orvane::dump_manifest(deepest)), deepest);
    // One level past the limit fails, including an array at the limit placed inside an object, or
    // an object nested inside that.
    for (const std::string& text : {nested(limit + 1), nested(32768), nested(100000), std::string(40000, '{'),
                                    "{\"a\": " + nested(limit) + "}", "{\"a\": " + nested(limit, "{}") + "}"})
        EXPECT_THROW(orvane::parse_json(text), orvane::JsonError) << text.size();
    // Brackets inside strings are text, not nesting.
    const std::string brackets(2000, '[');
    // An escaped quote does not end the string, so all 2000 brackets and the quote stay text.
    EXPECT_EQ(orvane::parse_json("[\"" + brackets + "\\\"\"]"), Json::array({brackets + "\""}));
    EXPECT_EQ(orvane::parse_json(nested(2, "\"]]]]\"")), Json::array({Json::array({"]]]]"})}));
}

TEST(Json, MemberIsReadInPlaceOrStandsAbsent)
{
    const Json absent = "absent";
    const Json record = {{"name", "photo.jpg"}, {"empty", nullptr}};
    const struct {
        Json value;
        const char* key;
        Json expected;
    } cases[] = {
        {record, "name", "photo.jpg"}, {record, "empty", nullptr},        {record, "kind", "absent"},
        {Json(), "name", "absent"},    {Json::array({1}), "0", "absent"}, {"text", "name", "absent"},
    };
    for (const auto& c : cases) {
        // member returns the object's own member when key is present, even when its value is null;
        // otherwise it returns the fallback. A null, an array or a string never has members.
        EXPECT_EQ(orvane::member(c.value, c.key, absent), c.expected) << c.value.dump() << " " << c.key;
        // Without a fallback, an absent member reads as null.
        EXPECT_EQ(orvane::member(c.value, c.key), c.expected == absent ? Json() : c.expected) << c.key;
    }
    // The same address shows the member is handed back by reference.
    EXPECT_EQ(&orvane::member(record, "name"), &record["name"]);
}

}  // namespace
