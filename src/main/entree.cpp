#include "main/entree.hpp"

#include "cadre/dialog.hpp"
#include "cadre/ipc.hpp"
#include "cadre/opener.hpp"
#include "cadre/process_setup.hpp"
#include "cadre/updater.hpp"
#include "main/configuration.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace orvane::bureau {
namespace {

constexpr std::size_t PILE_CONTEXTE = 8 * 1024 * 1024;

[[noreturn]] void echec_fatal(const std::string& texte) {
    std::fprintf(stderr, "%s\n", texte.c_str());
    std::fflush(stderr);
    _exit(101);
}

// The engine bridge's dispatch takes its place; until then no call is handled.
bool gestionnaire_commandes(cadre::Invocation) { return false; }

}  // namespace

void lancer_application() {
    cadre::Builder builder;
    builder.plugin(std::make_unique<cadre::OpenerPlugin>())
        .plugin(std::make_unique<cadre::DialogPlugin>())
        .plugin(std::make_unique<cadre::UpdaterPlugin>());
    builder.invoke_handler(gestionnaire_commandes);

    std::optional<cadre::Context> contexte;
    auto lance = cadre::run_on_thread_with_stack(PILE_CONTEXTE, [&contexte] {
        auto fait = contexte_application({});
        if (!fait) {
            std::fprintf(stderr, "%s\n", fait.error().c_str());
            echec_fatal("the generated application context panicked during creation");
        }
        contexte = std::move(fait).value();
    });
    if (!lance) echec_fatal("unable to create thread with 8MiB stack: " + lance.error());

    auto app = builder.build(std::move(*contexte));
    if (!app) echec_fatal("Orvane n'a pas pu démarrer: " + app.error());
    app.value().run(sur_evenement);
}

void sur_evenement(const cadre::AppHandle&, cadre::RunEvent) {}

}  // namespace orvane::bureau
