/*
 * Checks minisign signature files against a public key using libsodium. Text is split into lines,
 * and each Base64 line is screened to the standard alphabet and decoded to an exact length. The
 * key's id and its Ed25519 key are then read from fixed offsets. verify_minisign checks the key
 * id, then the signature over the file, and last the global signature over that signature plus the
 * trusted comment. The file signature covers the raw bytes for "Ed" and the BLAKE2b-512 hash for
 * "ED".
 */
#include "cadre/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace orvane::cadre {
namespace {

// Two algorithm bytes, an eight-byte key id, then the 64-byte Ed25519 signature: 74 bytes in all.
// A key holds the 32-byte public key in the same place, 42 bytes in all.
constexpr std::size_t SIGNATURE_SIZE = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t KEY_SIZE = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

// Splits on LF and drops a trailing CR. A final newline adds no empty line, but a blank line
// inside the text counts, so the line-count checks refuse it.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    // substr clips to the string's length, so a string shorter than the prefix simply does not
    // match.
    return s.substr(0, prefix.size()) == prefix;
}

// libsodium's decoder takes some bytes outside the alphabet, such as four
// 0xFF, for characters of it.
bool base64_characters(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
               || c == '=';
    });
}

// The length check turns a truncated or overlong value into a failure before anything is read at
// fixed offsets.
Result<std::string> decode_exact(std::string_view text, std::size_t size, const char* what)
{
    auto bytes = decode_base64(text);
    if (!bytes || bytes.value().size() != size)
        return failure(std::string("malformed ") + what);
    return bytes;
}

Result<std::vector<unsigned char>> read_all(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failure("cannot read " + file.string());
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return failure("cannot read " + file.string());
    return data;
}

Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> blake2b_512(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failure("cannot read " + file.string());
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Reads in 64 KiB blocks, and the final short read still hashes its gcount bytes. Reaching the
    // end sets failbit, which ends the loop without counting as an error.
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad())
        return failure("cannot read " + file.string());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

bool verifies(const unsigned char* signature, const unsigned char* message, std::size_t size, const MinisignKey& key)
{
    return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text)
{
    // sodium_init may be called repeatedly, and it must succeed before any other libsodium call.
    if (sodium_init() < 0)
        return failure("libsodium cannot start");
    if (!base64_characters(text))
        return failure("malformed Base64");
    // Allows one full group beyond the whole groups of four. Eight characters get 9 bytes of room
    // for at most 6 decoded.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    const char* end = nullptr;
    // Anything the decoder leaves unread makes the input malformed, even when the characters were
    // all in the alphabet.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &size, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return failure("malformed Base64");
    out.resize(size);
    return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:"))
        return failure("malformed public key");
    auto bytes = decode_exact(lines[1], KEY_SIZE, "public key");
    if (!bytes)
        return failure(bytes.error());
    const std::string& b = bytes.value();
    // The key starts with the algorithm bytes "Ed", with the id at offset 2 and the 32-byte key at
    // offset 10.
    if (b.compare(0, 2, "Ed") != 0)
        return failure("unsupported public key algorithm");
    MinisignKey key;
    std::copy_n(b.begin() + 2, 8, key.id.begin());
    std::copy_n(b.begin() + 10, 32, key.key.begin());
    return key;
}

Result<void> verify_minisign(const MinisignKey& key, std::string_view signature, const std::filesystem::path& file)
{
    auto lines = lines_of(signature);
    // The trusted comment needs its exact prefix, space included, because the text after the
    // prefix is what the global signature covers.
    if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:")
        || !starts_with(lines[2], "trusted comment: "))
        return failure("malformed signature");
    auto decoded = decode_exact(lines[1], SIGNATURE_SIZE, "signature");
    if (!decoded)
        return failure(decoded.error());
    auto global = decode_exact(lines[3], crypto_sign_BYTES, "global signature");
    if (!global)
        return failure(global.error());

    const auto* sig = reinterpret_cast<const unsigned char*>(decoded.value().data());
    // The algorithm bytes are case-sensitive: "Ed" signs the raw file and "ED" its hash. Anything
    // else is refused.
    std::string_view algorithm(decoded.value().data(), 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return failure("unsupported signature algorithm");
    // The key id is compared before any file is read, so a signature from another key fails early
    // with its own message.
    if (!std::equal(key.id.begin(), key.id.end(), sig + 2))
        return failure("signature made with another key");

    bool file_ok;
    if (algorithm == "ED") {
        auto digest = blake2b_512(file);
        if (!digest)
            return failure(digest.error());
        file_ok = verifies(sig + 10, digest.value().data(), digest.value().size(), key);
    } else {
        auto data = read_all(file);
        if (!data)
            return failure(data.error());
        file_ok = verifies(sig + 10, data.value().data(), data.value().size(), key);
    }
    if (!file_ok)
        return failure("signature does not match the file");

    // The global signature covers the file signature followed by the comment.
    std::string bound(reinterpret_cast<const char*>(sig + 10), crypto_sign_BYTES);
    // Only the text after the prefix is appended, so the prefix itself is not part of what was
    // signed.
    bound += lines[2].substr(std::string_view("trusted comment: ").size());
    if (!verifies(reinterpret_cast<const unsigned char*>(global.value().data()),
                  reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), key))
        return failure("trusted comment does not match its signature");
    return {};
}

}  // namespace orvane::cadre
