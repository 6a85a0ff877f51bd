#pragma once
// The self-update plug-in. Its settings are the `updater` entry of the
// context's plug-in settings: `endpoints` (HTTPS addresses of the release
// description) and `pubkey` (Base64 of the minisign public key file). The
// application is the folder of the running program; a newer release's
// package replaces it whole, and only after its signature has verified and
// its version file has named the release's version.

#include "cadre/app.hpp"
#include "cadre/https_client.hpp"
#include "cadre/minisign.hpp"
#include "cadre/release.hpp"
#include "cadre/result.hpp"
#include "cadre/url.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cadre {

struct UpdaterSettings {
    std::vector<Url> endpoints;
    MinisignKey key;
    SemVer current;
    std::filesystem::path folder;  // the application's folder
    std::string program;           // the executable's name inside it
    std::vector<TrustedCertificate> trusted_certificates;
    std::string user_agent;
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    // A release newer than the running version, or nothing.
    Result<std::optional<Release>> check() const;

    // Downloads, verifies and installs; `on_finished` runs once the package
    // is downloaded, before it is verified. A package of another version
    // than `release`'s is refused and nothing is installed.
    Result<void> download_and_install(const Release& release, const ChunkCallback& on_chunk,
                                      const std::function<void()>& on_finished) const;

private:
    HttpsOptions options_for(const Url& url) const;

    UpdaterSettings settings_;
};

class UpdaterPlugin : public Plugin {
public:
    // Reads the settings from the application's context.
    Result<Updater> updater(const AppHandle& app) const;
};

}  // namespace orvane::cadre
