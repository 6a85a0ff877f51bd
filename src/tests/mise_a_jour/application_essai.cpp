// A desktop program for the update test: the three plug-ins of the entry,
// a window, and the update task spawned once the window is built, against
// a local HTTPS update server whose certificate it trusts. It prints its
// version when ready and the exit event, so that the test can follow a
// restart through the ordinary exit.

#include "cadre/app.hpp"
#include "cadre/dialog.hpp"
#include "cadre/opener.hpp"
#include "cadre/process_setup.hpp"
#include "cadre/runtime.hpp"
#include "cadre/updater.hpp"
#include "cadre/window.hpp"
#include "main/configuration.hpp"
#include "main/mise_a_jour.hpp"
#include "support/lancement_essai.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace orvane;

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main()
{
    cadre::prepare_process();
    bureau::Reglages reglages = bureau::reglages_compiles();
    reglages.origine_hebergee = "https://localhost";
    reglages.point_mise_a_jour = env("ORVANE_ESSAI_POINT");
    reglages.cle_publique_mise_a_jour = env("ORVANE_ESSAI_CLE");
    auto contexte = bureau::contexte_application({}, reglages);
    if (!contexte) {
        std::fprintf(stderr, "%s\n", contexte.error().c_str());
        return 101;
    }
    contexte.value().version = ORVANE_ESSAI_VERSION;
    contexte.value().package.version = cadre::parse_semver(ORVANE_ESSAI_VERSION).value();
    contexte.value().trusted_certificates.push_back({"localhost", env("ORVANE_ESSAI_CERTIFICAT")});

    cadre::Builder builder;
    builder.plugin(std::make_unique<cadre::OpenerPlugin>())
        .plugin(std::make_unique<cadre::DialogPlugin>())
        .plugin(std::make_unique<cadre::UpdaterPlugin>());
    builder.setup([](const cadre::AppHandle& app) -> cadre::Result<void> {
        auto vide = cadre::parse_url("about:blank");
        auto window = cadre::WindowBuilder(app, "main", vide.value()).title("Orvane").inner_size(640, 400).build();
        if (!window)
            return cadre::failure(window.error());
        app.runtime().spawn([app] { bureau::verifier_mise_a_jour(app); });
        return {};
    });
    return essai::lancer(builder, std::move(contexte).value(), [](const cadre::AppHandle&, cadre::RunEvent event) {
        if (event == cadre::RunEvent::ready)
            std::printf("ready %s %d\n", ORVANE_ESSAI_VERSION, getpid());
        if (event == cadre::RunEvent::exit)
            std::printf("exit event %d\n", getpid());
        std::fflush(stdout);
    });
}
