/*
 * Finds, downloads, verifies and installs newer releases of the running program.
 * UpdaterPlugin::updater reads the endpoints and key from the context's "updater" entry and the
 * program's folder from the running executable. check asks the endpoints in order for a release
 * description. download_and_install runs its steps in a fixed order: address, signature, temporary
 * file, download, on_finished, minisign verification, install. The first failure returns at once,
 * and the temporary file is removed when it leaves scope.
 */
#include "cadre/updater.hpp"

#include "cadre/package_install.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace orvane::cadre {
namespace {

namespace fs = std::filesystem;

// Caps the release description at 1,048,576 bytes.
constexpr std::size_t DESCRIPTION_LIMIT = 1 << 20;
// 2 << 30 is 2,147,483,648 bytes. Shifting a size_t keeps it from overflowing a 32-bit int.
constexpr std::size_t PACKAGE_LIMIT = std::size_t(2) << 30;

Result<Url> https_url(const std::string& text)
{
    auto url = parse_url(text);
    if (!url)
        return failure(url.error());
    // Besides failing to parse, text fails here unless it has the https scheme and a host.
    if (url.value().scheme != "https" || !url.value().host)
        return failure("not an HTTPS address: " + text);
    return url;
}

// A private file for the download, removed when it goes out of scope.
class TemporaryFile {
public:
    static Result<TemporaryFile> make()
    {
        // mkstemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated
        // copy of the pattern.
        std::string pattern = (fs::temp_directory_path() / "orvane-maj-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0)
            return failure("cannot create a file for the download");
        // Only the path is kept, and the download writes to it by name.
        close(fd);
        return TemporaryFile(name.data());
    }
    // The moved-from object is left with an empty path, so only one destructor removes the file.
    TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~TemporaryFile()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

}  // namespace

HttpsOptions Updater::options_for(const Url& url) const
{
    HttpsOptions options{{}, settings_.user_agent};
    // Every trusted certificate whose host matches is applied in turn, so the last match wins.
    // Without a match, ca_file stays empty.
    for (const auto& trusted : settings_.trusted_certificates)
        if (url.host && trusted.host == *url.host)
            options.ca_file = trusted.pem;
    return options;
}

Result<std::optional<Release>> Updater::check() const
{
    std::string error = "no update endpoint";
    // A fetch failure moves on to the next endpoint and keeps its error. The first body fetched
    // decides the result.
    for (const auto& endpoint : settings_.endpoints) {
        auto body = https_get(endpoint.serialize(), options_for(endpoint), DESCRIPTION_LIMIT);
        if (!body) {
            error = body.error();
            continue;
        }
        auto release = parse_release(body.value(), current_platform());
        // An unparsable description fails at once; the remaining endpoints are not tried.
        if (!release)
            return failure(release.error());
        // A release whose version is not greater than the running one gives an empty optional
        // rather than a failure.
        if (!(release.value().version > settings_.current))
            return std::optional<Release>();
        return std::optional<Release>(std::move(release).value());
    }
    return failure(error);
}

Result<void> Updater::download_and_install(const Release& release, const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_finished) const
{
    auto url = https_url(release.url);
    if (!url)
        return failure(url.error());
    // The signature is decoded before any download, so a malformed description costs no network
    // transfer.
    auto signature = decode_base64(release.signature);
    if (!signature)
        return failure("malformed signature in the release description");
    auto file = TemporaryFile::make();
    if (!file)
        return failure(file.error());
    if (auto done = https_download(url.value().serialize(), file.value().path(), options_for(url.value()),
                                   PACKAGE_LIMIT, on_chunk);
        !done)
        return done;
    // Runs before verification, so a package that fails verification still triggers on_finished.
    on_finished();
    if (auto verified = verify_minisign(settings_.key, signature.value(), file.value().path()); !verified)
        return verified;
    return install_package(file.value().path(), settings_.folder, settings_.program, release.version);
}

Result<Updater> UpdaterPlugin::updater(const AppHandle& app) const
{
    const Context& context = app.config();
    auto entry = context.plugins.find("updater");
    // Fails unless there is an object entry, a non-empty endpoints array of HTTPS strings and a
    // Base64 pubkey that parses. One bad endpoint fails the whole set.
    if (entry == context.plugins.end() || !entry->is_object())
        return failure("no updater settings");
    UpdaterSettings settings;
    auto endpoints = entry->find("endpoints");
    if (endpoints == entry->end() || !endpoints->is_array() || endpoints->empty())
        return failure("no update endpoint");
    for (const auto& e : *endpoints) {
        if (!e.is_string())
            return failure("malformed update endpoint");
        auto url = https_url(e.get<std::string>());
        if (!url)
            return failure(url.error());
        settings.endpoints.push_back(url.value());
    }
    auto pubkey = entry->find("pubkey");
    if (pubkey == entry->end() || !pubkey->is_string())
        return failure("no update public key");
    auto key_file = decode_base64(pubkey->get<std::string>());
    if (!key_file)
        return failure("malformed update public key");
    auto key = parse_minisign_key(key_file.value());
    if (!key)
        return failure(key.error());
    settings.key = key.value();
    settings.current = context.package.version;

    std::error_code ec;
    // On Linux, /proc/self/exe links to the running executable. Its folder and file name become
    // the install target.
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !fs::exists(program))
        return failure("cannot find the running program");
    settings.folder = program.parent_path();
    settings.program = program.filename().string();
    settings.trusted_certificates = context.trusted_certificates;
    // For example, product "Orvane" at version "1.4.0" gives "Orvane/1.4.0".
    settings.user_agent = context.product_name + "/" + context.version;
    return Updater(std::move(settings));
}

}  // namespace orvane::cadre
