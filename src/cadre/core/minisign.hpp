#pragma once
// Minisign signatures: Ed25519 over the file itself (the legacy "Ed" form)
// or over its BLAKE2b-512 hash ("ED"), and the global signature that binds
// the trusted comment to it.

#include "cadre/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::cadre {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// `text` is a public key file: its comment line, then the Base64 key line.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Standard Base64 with padding; fails on anything else.
Result<std::string> decode_base64(std::string_view text);

// `signature` is the text of a signature file. Succeeds only when both the
// file's signature and the global signature verify with `key`.
Result<void> verify_minisign(const MinisignKey& key, std::string_view signature, const std::filesystem::path& file);

}  // namespace orvane::cadre
