/*
 * Makes 64-character lowercase hex secrets from the kernel's random source and compares them
 * without stopping at the first differing byte.
 */
#include "cadre/secret.hpp"

#include <sys/random.h>

namespace orvane::cadre {

Result<std::string> make_secret()
{
    unsigned char bytes[32];
    // Anything short of all 32 bytes is a failure, never a shorter secret. Flags 0 waits until the
    // kernel's pool is ready.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return failure("no random bytes");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b)
{
    // Only the length ends the comparison early. Every byte pair is then XORed in, so the time
    // does not depend on where the inputs differ.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace orvane::cadre
