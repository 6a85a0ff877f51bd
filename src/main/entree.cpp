/*
 * Assembles and starts the desktop program. A builder gets the opener, dialog and updater plugins,
 * the shared media state, the command dispatcher and the main-window setup hook. The generated
 * application context is created on a separate thread with a large stack, then the app is built
 * from it and run on the calling thread. Any failure on that path prints to standard error and
 * ends the process with code 101. The run callback stops the media engine on the exit event.
 */
#include "main/entree.hpp"

#include "cadre/dialog.hpp"
#include "cadre/ipc.hpp"
#include "cadre/opener.hpp"
#include "cadre/process_setup.hpp"
#include "cadre/updater.hpp"
#include "main/configuration.hpp"
#include "main/fenetre_principale.hpp"
#include "medias/commandes.hpp"
#include "medias/etat.hpp"
#include "medias/processus_moteur.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace orvane::bureau {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes, the stack given to the thread that creates the application
// context.
constexpr std::size_t PILE_CONTEXTE = 8 * 1024 * 1024;

[[noreturn]] void echec_fatal(const std::string& texte)
{
    std::fprintf(stderr, "%s\n", texte.c_str());
    std::fflush(stderr);
    // _exit skips atexit handlers and does not flush stdio, hence the explicit flush above.
    _exit(101);
}

}  // namespace

void lancer_application(std::unique_ptr<cadre::NativeDialogs> dialogues)
{
    cadre::Builder builder;
    builder.plugin(std::make_unique<cadre::OpenerPlugin>())
        .plugin(std::make_unique<cadre::DialogPlugin>(std::move(dialogues)))
        .plugin(std::make_unique<cadre::UpdaterPlugin>());
    builder.manage<medias::Etat>();
    builder.invoke_handler(medias::gestionnaire_commandes);
    builder.setup(creer_fenetre_principale);

    // Captured by reference so the thread's result reaches this frame; the lambda either fills it
    // or ends the process.
    std::optional<cadre::Context> contexte;
    auto lance = cadre::run_on_thread_with_stack(PILE_CONTEXTE, [&contexte] {
        auto fait = contexte_application({});
        // On failure the creation's own message is printed first, then the fixed line.
        if (!fait) {
            std::fprintf(stderr, "%s\n", fait.error().c_str());
            echec_fatal("the generated application context panicked during creation");
        }
        contexte = std::move(fait).value();
    });
    if (!lance)
        echec_fatal("unable to create thread with 8MiB stack: " + lance.error());

    // The context is moved into the builder, which already holds the plugins, state, command
    // handler and setup hook registered above.
    auto app = builder.build(std::move(*contexte));
    if (!app)
        echec_fatal("Orvane n'a pas pu démarrer: " + app.error());
    app.value().run(sur_evenement);
}

void sur_evenement(const cadre::AppHandle& app, cadre::RunEvent event)
{
    // Every other run event is ignored.
    if (event == cadre::RunEvent::exit)
        medias::arreter_moteur(app);
}

}  // namespace orvane::bureau
