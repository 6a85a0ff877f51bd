#include "main/mise_a_jour.hpp"

#include "cadre/dialog.hpp"
#include "cadre/runtime.hpp"
#include "cadre/updater.hpp"

#include <unistd.h>

#include <optional>

namespace orvane::bureau {
namespace {

// The installed release's version, or nothing when there was none to install.
std::optional<std::string> installer_nouvelle_version(const cadre::AppHandle& app)
{
    auto updater = app.plugin<cadre::UpdaterPlugin>().updater(app);
    if (!updater)
        return std::nullopt;
    auto release = updater.value().check();
    if (!release || !release.value())
        return std::nullopt;
    auto installee = updater.value().download_and_install(
        *release.value(), [](std::size_t, std::optional<std::size_t>) {}, [] {});
    if (!installee)
        return std::nullopt;
    return release.value()->version.text();
}

void proposer_redemarrage(const cadre::AppHandle& app, const std::string& version)
{
    cadre::MessageDialog dialogue{message_mise_a_jour(version), "Mise à jour de Orvane", "Redémarrer", "Plus tard"};
    auto& dialogues = app.plugin<cadre::DialogPlugin>().dialogs();
    (void)dialogues.ask(dialogue, [app](bool confirme) { confirmer_redemarrage(app, confirme); });
}

}  // namespace

std::string message_mise_a_jour(const std::string& version)
{
    return "La version " + version + " de Orvane est installée. Redémarrer maintenant ?";
}

void verifier_mise_a_jour(cadre::AppHandle app)
{
    // The network and the install run on the blocking pool, off the workers.
    app.runtime().spawn_blocking<std::optional<std::string>>(
        [app] { return installer_nouvelle_version(app); },
        [app](cadre::Result<std::optional<std::string>> installee) {
            if (installee && installee.value())
                proposer_redemarrage(app, *installee.value());
        });
}

void confirmer_redemarrage(const cadre::AppHandle& app, bool confirmed)
{
    if (!confirmed)
        return;
    app.restart();
    // The main thread leaves through the exit and ends the process.
    for (;;)
        pause();
}

}  // namespace orvane::bureau
