// The registration's answer, written piece by piece into blocks, holds
// exactly the bytes that its JSON value writes.
#include "orvane_media/server/registration_answer.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using orvane::AnswerText;
using orvane::Json;
using orvane::RegistrationAnswer;

// One entry of a registration, either a source or a set-aside file. reason_or_type is the type for
// a source and the reason for a set-aside file, and size is used only for a source.
struct Entry {
    bool source;
    std::string name;
    std::string reason_or_type;
    std::int64_t size = 0;
};

// Concatenates the blocks in order. The result must equal the one-piece JSON text.
std::string joined(const AnswerText& text)
{
    std::string all;
    for (const auto& block : text.blocks())
        all += block;
    return all;
}

// The answer as a JSON value, the way the route once built it.
std::string as_value(const std::vector<Entry>& entries)
{
    Json sources = Json::array();
    Json ignorees = Json::array();
    // The id counter advances only for sources, as it does in as_text, so both sides number
    // sources 0, 1, 2 no matter how many set-aside entries fall between them.
    int n = 0;
    for (const auto& e : entries) {
        if (e.source)
            sources.push_back(
                Json{{"id", std::to_string(n++)}, {"name", e.name}, {"size", e.size}, {"type", e.reason_or_type}});
        else
            ignorees.push_back(Json{{"nom", e.name}, {"raison", e.reason_or_type}});
    }
    return orvane::dump_answer(Json{{"sources", sources}, {"ignorees", ignorees}});
}

AnswerText as_text(const std::vector<Entry>& entries)
{
    RegistrationAnswer answer;
    int n = 0;
    for (const auto& e : entries) {
        if (e.source)
            answer.add_source(std::to_string(n++), e.name, e.size, e.reason_or_type);
        else
            answer.add_ignored(e.name, e.reason_or_type);
    }
    // text() is called on the answer as an rvalue, which is the last use of it.
    return std::move(answer).text();
}

const std::vector<std::string>& names()
{
    using namespace std::string_literals;
    // The names cover the empty string, accented and non-Latin text, control bytes and escapes, an
    // embedded NUL kept by the s suffix, bytes that are not UTF-8 and a 260-byte name. The block
    // writer must escape each one exactly as dump_answer does.
    static const std::vector<std::string> all = {
        "a.jpg",
        "",
        "Été à l’ombre.png",
        "日本語.mp4",
        "\xF0\x9F\x98\x80 smile.mov",
        "tab\there\nline\rend",
        "\b\f\x01\x1f\x7f.jpg",
        "nul\0in it"s,
        "quote\" back\\slash /slash",
        "\xE2\x80\xA8 separators \xE2\x80\xA9",
        "\xFF\xFE not UTF-8 \xC3(",
        "\xED\xA0\x80 surrogate",
        std::string(255, 'x') + ".webp",
    };
    return all;
}

TEST(RegistrationAnswer, WritesTheBytesOfItsJsonValue)
{
    const char* reasons[] = {"introuvable", "format non pris en charge", "limite de 64 sources"};
    std::vector<Entry> mixed;
    for (std::size_t i = 0; i < names().size(); ++i) {
        mixed.push_back({false, names()[i], reasons[i % 3]});
        // Sizes grow as i × 1000003, and sources alternate between video and image.
        mixed.push_back({true, names()[i], i % 2 ? "video" : "image", static_cast<std::int64_t>(i * 1000003)});
    }
    // 2^31 × 5 is beyond 32 bits, so the writer must handle 64-bit sizes.
    mixed.push_back({true, "huge.mov", "video", 2147483648LL * 5});
    std::vector<Entry> only_ignored, only_sources;
    for (const auto& e : mixed)
        (e.source ? only_sources : only_ignored).push_back(e);
    // Enough to fill several blocks, with sources between them.
    std::vector<Entry> many;
    // 40000 set-aside entries, with a source at every thousandth (40 sources in all), make the
    // text span several blocks.
    for (int i = 0; i < 40000; ++i) {
        many.push_back({false, names()[static_cast<std::size_t>(i) % names().size()], reasons[i % 3]});
        if (i % 1000 == 0)
            many.push_back({true, names()[static_cast<std::size_t>(i) % names().size()], "image", i});
    }

    const std::pair<const char*, std::vector<Entry>> cases[] = {
        {"nothing", {}}, {"only set aside", only_ignored}, {"only sources", only_sources}, {"both", mixed},
        {"many", many},
    };
    for (const auto& [what, entries] : cases) {
        SCOPED_TRACE(what);
        const AnswerText text = as_text(entries);
        const std::string expected = as_value(entries);
        EXPECT_EQ(joined(text), expected);
        EXPECT_EQ(text.size(), expected.size());
        for (const auto& block : text.blocks())
            EXPECT_LE(block.size(), orvane::kAnswerBlock);
    }
    EXPECT_GT(as_text(many).blocks().size(), 2U);
}

TEST(RegistrationAnswer, APieceLargerThanABlockStaysWhole)
{
    AnswerText text;
    text.append("[");
    // A piece 10 bytes over the block size, appended in one call, must come out unbroken between
    // the brackets, and size must count every byte.
    const std::string large(orvane::kAnswerBlock + 10, 'x');
    text.append(large);
    text.append("]");
    EXPECT_EQ(joined(text), "[" + large + "]");
    EXPECT_EQ(text.size(), large.size() + 2);
}

}  // namespace
