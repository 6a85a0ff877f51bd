// The release description of the update server. An accepted one names a
// package and a signature, and its version reads back from its text.
#include "cadre/release.hpp"
#include "cadre/semver.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvane::cadre;
    auto release = parse_release({reinterpret_cast<const char*>(data), size}, "linux-x86_64");
    if (!release)
        return 0;
    if (release.value().url.empty() || release.value().signature.empty())
        std::abort();
    auto version = parse_semver(release.value().version.text());
    if (!version || compare(version.value(), release.value().version) != 0)
        std::abort();
    return 0;
}
