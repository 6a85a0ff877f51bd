/*
 * Reads the update server's JSON release description into a Release and names this machine's
 * platform key. parse_release requires an object with a semantic version and takes the notes and
 * date as optional text. It takes url and signature from the platform's entry, or else from the
 * top level.
 */
#include "cadre/release.hpp"

#include "cadre/json.hpp"

#include <sys/utsname.h>

namespace orvane::cadre {
namespace {

// A missing key and a value of another type both give an empty string, leaving the caller to
// decide whether empty is acceptable.
std::string text_or_empty(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<void> take_package(const Json& entry, Release& release)
{
    if (!entry.is_object())
        return failure("malformed package entry");
    release.url = text_or_empty(entry, "url");
    release.signature = text_or_empty(entry, "signature");
    if (release.url.empty() || release.signature.empty())
        return failure("package entry without url or signature");
    return {};
}

}  // namespace

std::string current_platform()
{
    utsname name{};
    uname(&name);
    // machine is the kernel's architecture name, giving for example "linux-x86_64". If uname
    // failed, the zeroed struct gives just "linux-".
    return std::string("linux-") + name.machine;
}

Result<Release> parse_release(std::string_view body, std::string_view platform)
{
    Json json = parse_or_discard(body);
    if (json.is_discarded() || !json.is_object())
        return failure("release description is not a JSON object");
    auto version = json.find("version");
    if (version == json.end() || !version->is_string())
        return failure("release description without version");
    auto parsed = parse_semver(version->get<std::string>());
    if (!parsed)
        return failure(parsed.error());

    Release release;
    release.version = parsed.value();
    release.notes = text_or_empty(json, "notes");
    release.pub_date = text_or_empty(json, "pub_date");
    auto platforms = json.find("platforms");
    // A platform entry that exists but lacks url or signature fails with its own error and does
    // not fall back to the top level.
    if (platforms != json.end() && platforms->is_object() && platforms->contains(platform)) {
        if (auto taken = take_package(platforms->at(std::string(platform)), release); !taken)
            return failure(taken.error());
    } else if (auto taken = take_package(json, release); !taken) {
        return failure("no package for " + std::string(platform));
    }
    return release;
}

}  // namespace orvane::cadre
