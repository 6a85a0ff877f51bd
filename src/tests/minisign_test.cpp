// Signatures made by the minisign program, checked by our verifier.

#include "cadre/minisign.hpp"
#include "commande_essai.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

namespace orvane::cadre {
namespace {

namespace fs = std::filesystem;
using essai::ecrire;
using essai::lancer;
using essai::lire;

// Encodes with padding through libsodium. The encoded length includes a terminating NUL, which
// pop_back removes, e.g. 6 bytes take 8 characters plus the NUL.
std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// Generates two key pairs, "cle" and "autre", and one package once for the whole suite. Every test
// shares them through the static folder and root.
class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch = new essai::ScratchFolder("orvane-minisign");
        root = scratch->path();
        for (const char* name : {"cle", "autre"}) {
            // Each key pair is written as name.pub and name.key under root.
            auto made = lancer({"minisign", "-G", "-W", "-p", (root / (std::string(name) + ".pub")).string(), "-s",
                                (root / (std::string(name) + ".key")).string()});
            ASSERT_EQ(made.status, 0) << made.text;
        }
        ecrire((root / "paquet").string(), std::string(100000, 'x') + "fin du paquet");
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    // Signs the package with the named key; `legacy` asks for the "Ed" form.
    static std::string sign(const std::string& key, bool legacy)
    {
        auto signature = root / "paquet.minisig";
        std::vector<std::string> args = {"minisign", "-S",
                                         "-s",       (root / (key + ".key")).string(),
                                         "-m",       (root / "paquet").string(),
                                         "-t",       "version 0.3.0",
                                         "-x",       signature.string()};
        if (legacy)
            args.push_back("-l");
        auto made = lancer(args);
        EXPECT_EQ(made.status, 0) << made.text;
        return lire(signature.string());
    }

    static MinisignKey key(const std::string& name)
    {
        // Parses a public key file. The tests expect every generated key file to parse.
        return parse_minisign_key(lire((root / (name + ".pub")).string())).value();
    }

    static inline essai::ScratchFolder* scratch = nullptr;
    static inline fs::path root;
};

TEST_F(Minisign, KeySettingIsTheBase64OfTheKeyFile)
{
    std::string setting = base64(lire((root / "cle.pub").string()));
    // 152 Base64 characters encode 114 bytes, which is the key file's size.
    EXPECT_EQ(setting.size(), 152u);
    auto file = decode_base64(setting);
    ASSERT_TRUE(file.ok());
    auto parsed = parse_minisign_key(file.value());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().key, key("cle").key);
    // One padding character too many makes the text invalid Base64.
    EXPECT_FALSE(decode_base64(setting + "=").ok());
    // A key line far too short for a key is refused.
    EXPECT_FALSE(parse_minisign_key("untrusted comment: x\nRWQ=\n").ok());
}

TEST_F(Minisign, AcceptsGoodSignaturesOfBothForms)
{
    for (bool legacy : {false, true}) {
        std::string signature = sign("cle", legacy);
        // The signature is on the second line. The first two decoded bytes give the form: "ED"
        // when prehashed and "Ed" in legacy form.
        auto start = signature.find('\n') + 1;
        std::string algorithm =
            decode_base64(signature.substr(start, signature.find('\n', start) - start)).value().substr(0, 2);
        EXPECT_EQ(algorithm, legacy ? "Ed" : "ED");
        auto verified = verify_minisign(key("cle"), signature, root / "paquet");
        EXPECT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch)
{
    // Each case changes the signature text, the package or the key.
    struct Case {
        const char* name;
        std::function<std::string(std::string)> signature;
        bool tamper_package;
        const char* key;
    };
    // Splits the text into its newline-terminated lines, replaces the one at index, and joins them
    // again with a newline after each. Index 1 is the signature line and index 2 the trusted
    // comment.
    auto replace_line = [](std::string text, int index, const std::function<std::string(std::string)>& change) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        lines[index] = change(lines[index]);
        std::string out;
        for (auto& l : lines)
            out += l + "\n";
        return out;
    };
    auto same = [](std::string s) { return s; };
    auto other_comment = [&](std::string s) {
        return replace_line(s, 2, [](std::string) { return std::string("trusted comment: version 9.9.9"); });
    };
    auto other_key_id = [&](std::string s) {
        return replace_line(s, 1, [](std::string line) {
            std::string bytes = decode_base64(line).value();
            // Flips the lowest bit of decoded byte 2 and re-encodes the line.
            bytes[2] = static_cast<char>(bytes[2] ^ 1);
            return base64(bytes);
        });
    };
    auto other_bytes = [&](std::string s) {
        return replace_line(s, 1, [](std::string line) {
            std::string bytes = decode_base64(line).value();
            // Flips the lowest bit of decoded byte 40, so the form is unchanged but the signature
            // bytes differ.
            bytes[40] = static_cast<char>(bytes[40] ^ 1);
            return base64(bytes);
        });
    };
    auto unknown_form = [&](std::string s) {
        return replace_line(s, 1, [](std::string line) {
            std::string bytes = decode_base64(line).value();
            // Byte 1 becomes 'X', so the first two bytes match neither "ED" nor "Ed".
            bytes[1] = 'X';
            return base64(bytes);
        });
    };
    // Cuts the text at the last "trusted comment", dropping that line and everything after it.
    auto truncated = [](std::string s) { return s.substr(0, s.rfind("trusted comment")); };
    Case cases[] = {
        {"tampered package", same, true, "cle"},
        {"tampered trusted comment", other_comment, false, "cle"},
        {"another key", same, false, "autre"},
        {"wrong key id", other_key_id, false, "cle"},
        {"altered signature", other_bytes, false, "cle"},
        {"unknown form", unknown_form, false, "cle"},
        {"no trusted comment", truncated, false, "cle"},
    };
    std::string original = lire((root / "paquet").string());
    // Every case runs against both forms with a fresh signature. The package is rewritten after
    // each case, so a tampered package never carries over into the next case.
    for (bool legacy : {false, true}) {
        for (const auto& c : cases) {
            std::string signature = c.signature(sign("cle", legacy));
            if (c.tamper_package)
                ecrire((root / "paquet").string(), original + "!");
            auto verified = verify_minisign(key(c.key), signature, root / "paquet");
            EXPECT_FALSE(verified.ok()) << c.name << (legacy ? " (legacy)" : "");
            ecrire((root / "paquet").string(), original);
        }
    }
    // The other key's own signature verifies with the other key only.
    std::string signature = sign("autre", false);
    EXPECT_TRUE(verify_minisign(key("autre"), signature, root / "paquet").ok());
    EXPECT_FALSE(verify_minisign(key("cle"), signature, root / "paquet").ok());
}

// A key that claims the right id but holds another key's bytes.
TEST_F(Minisign, RefusesAKeyWithTheRightIdButOtherBytes)
{
    std::string signature = sign("cle", false);
    MinisignKey forged = key("autre");
    // The forged key carries the right id, so a check of the id alone would pass; it is refused
    // because its bytes do not match the signature.
    forged.id = key("cle").id;
    EXPECT_FALSE(verify_minisign(forged, signature, root / "paquet").ok());
}

// Four 0xFF bytes once decoded as if they were Base64 characters.
TEST(Base64, DecodesOnlyTheStandardAlphabet)
{
    EXPECT_EQ(decode_base64("b3J2YW5l").value(), "orvane");
    // "orvan" is 5 bytes, which encode as 7 characters plus one "=".
    EXPECT_EQ(decode_base64("b3J2YW4=").value(), "orvan");
    EXPECT_EQ(decode_base64("").value(), "");
    // Refused inputs: bytes outside the alphabet, a trailing newline, '-', missing padding, an
    // inner space, and an embedded NUL.
    for (std::string text : {std::string("b3E8\xff\xff\xff\xff"), std::string("\xff\xff\xff\xff"),
                             std::string("b3J2\x80\x80\x80\x80"), std::string("b3J2YW5l\n"), std::string("b3J-YW5l"),
                             std::string("b3J2YW4"), std::string("b3J2Y W5l"), std::string("b3J2YW5l", 7) + '\0'})
        EXPECT_FALSE(decode_base64(text).ok()) << text;
}

}  // namespace
}  // namespace orvane::cadre
