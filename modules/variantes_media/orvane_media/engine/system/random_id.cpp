/*
 * Draws sixteen bytes from OpenSSL's RAND_bytes, sets the UUID version and variant bits, and
 * writes the bytes as 32 lowercase hexadecimal digits.
 */
#include "orvane_media/engine/system/random_id.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace orvane {

std::string random_id()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no secure random source");
    // Byte 6's high nibble becomes 4 (version 4) and byte 8's top two bits become 10 (variant),
    // leaving 122 random bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string id;
    // High nibble first: byte 0x4a gives "4a".
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 0x0F];
    }
    return id;
}

}  // namespace orvane
