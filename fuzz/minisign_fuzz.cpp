// Minisign texts from the update server. The input is tried as a signature
// file over a fixed package with a fixed test key, as a public key file and
// as Base64; Base64 that decodes encodes back to the very same text.
#include "cadre/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kKey =
    "untrusted comment: minisign public key 42C6F00E6D2668E8\n"
    "RWToaCZtDvDGQvXxnqaub+ReIvODYiIY5AbweoNDwWaHVXqGpXHSx+vq\n";

// The signed package: the six bytes "orvane", in a file of this process.
struct Package {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("orvane-minisign-fuzz-" + std::to_string(::getpid()));
    Package() { std::ofstream(path, std::ios::binary) << "orvane"; }
    ~Package()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::filesystem::path& package()
{
    static const Package instance;
    return instance.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvane::cadre;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    static const MinisignKey key = parse_minisign_key(kKey).value();
    (void)verify_minisign(key, input, package());
    (void)parse_minisign_key(input);
    if (auto bytes = decode_base64(input)) {
        const std::string& raw = bytes.value();
        std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);
        if (text != input)
            std::abort();
    }
    return 0;
}
