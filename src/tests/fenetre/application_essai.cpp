// A desktop program for the window test: the framework with the real
// capabilities, on a local HTTPS origin whose certificate it trusts.
// Its dispatch answers three of the granted commands for the test page.

#include "cadre/app.hpp"
#include "cadre/asset_scope.hpp"
#include "cadre/ipc.hpp"
#include "cadre/opener.hpp"
#include "cadre/dialog.hpp"
#include "cadre/process_setup.hpp"
#include "cadre/main_thread.hpp"
#include "cadre/runtime.hpp"
#include "cadre/window.hpp"
#include "main/configuration.hpp"
#include "support/lancement_essai.hpp"

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace orvane;

// Returns the variable's value, or an empty string when it is unset, so callers test emptiness
// instead of a null pointer; a variable set to an empty value reads the same as an unset one.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Writes a PNG snapshot of the visible part of the "main" window to the path in
// ORVANE_ESSAI_CAPTURE, answers the call with whether it was written, then closes that window. It
// reaches the WebKit view directly, so it must run on the main thread; dispatch brings it there
// through run_on_main_thread.
void capture_then_close(cadre::Invocation call)
{
    auto window = call.app.webview_window("main");
    WebKitWebView* view = window->webview_on_main_thread();
    // The snapshot completes after this function has returned, so the invocation is moved to the
    // heap and handed to the callback, which answers it and deletes it.
    auto* held = new cadre::Invocation(std::move(call));
    // The unary plus turns the captureless lambda into a plain function pointer, the form the C
    // callback parameter takes; the only state it receives is the user-data pointer `held`.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<cadre::Invocation*>(data);
            // No error out-parameter is requested, so a null surface is the only sign that the
            // snapshot failed.
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // The result is false either when there is no surface or when cairo reports any status
            // other than success while writing the file.
            bool saved =
                surface
                && cairo_surface_write_to_png(surface, env("ORVANE_ESSAI_CAPTURE").c_str()) == CAIRO_STATUS_SUCCESS;
            if (surface)
                cairo_surface_destroy(surface);
            // The answer is sent before the window is closed, and the result of the close is
            // discarded.
            pending->resolve(saved);
            (void)pending->app.webview_window("main")->close();
            // Frees the invocation allocated before the snapshot request, once it has been
            // answered.
            delete pending;
        },
        held);
}

// Returns true when it takes charge of the command, whether it answers at once or later, and false
// for any other command name, leaving that command unhandled.
bool dispatch(cadre::Invocation call)
{
    // Echoes the raw arguments, the calling window's label and the assets folder from the
    // environment as one JSON object.
    if (call.command == "medias_api") {
        call.resolve({{"echo", call.args}, {"fenetre", call.window}, {"dossier", env("ORVANE_ESSAI_ASSETS")}});
        return true;
    }
    // Adds the assets folder to the app's asset scope. The test expects asset requests made before
    // this call to be refused with 403. The call resolves with the folder path, or rejects with
    // the scope's error.
    if (call.command == "medias_autoriser") {
        auto dossier = env("ORVANE_ESSAI_ASSETS");
        auto fait = call.app.asset_scope().allow_directory(dossier);
        if (fait)
            call.resolve(dossier);
        else
            call.reject(fait.error());
        return true;
    }
    // The string argument "mode" chooses the behaviour. Every branch either answers now or passes
    // a copy of the call to code that answers later, which is why this block returns true in all
    // cases.
    if (call.command == "medias_choisir") {
        auto mode = call.arg<std::string>("mode");
        // A missing or non-string mode rejects with the decoding error, e.g. "invalid args `mode`
        // for command `medias_choisir`: expected a string".
        if (!mode) {
            call.reject(mode.error());
            return true;
        }
        // Answered from a worker, as the bridge's tasks are.
        if (mode.value() == "redemarrer" && env("ORVANE_ESSAI_RELANCE").empty()) {
            // The new instance inherits this, and answers instead of restarting again.
            setenv("ORVANE_ESSAI_RELANCE", "1", 1);
            // The call is left unanswered here. The instance started by the restart finds the
            // variable set, takes the next branch and resolves with "relancée".
            call.app.restart();
        } else if (mode.value() == "redemarrer") {
            call.resolve("relancée");
        } else if (mode.value() == "question") {
            // The call is copied into the callback, so it outlives this handler. main_thread holds
            // the id of the thread running this handler, and "autreFil" reports whether the
            // callback ran on a different thread.
            auto& dialogs = call.app.plugin<cadre::DialogPlugin>().dialogs();
            auto main_thread = std::this_thread::get_id();
            (void)dialogs.ask(
                {"Une question ?", "Question d’essai", "Oui vraiment", "Pas du tout"},
                [call, main_thread](bool confirmed) {
                    call.resolve({{"confirme", confirmed}, {"autreFil", std::this_thread::get_id() != main_thread}});
                });
        } else if (mode.value() == "fichiers") {
            // pick_files waits for the chooser to close, so it runs on a runtime task rather than
            // in the handler. The chosen paths become a JSON array of strings, which is empty when
            // nothing is picked.
            call.app.runtime().spawn([call] {
                auto& dialogs = call.app.plugin<cadre::DialogPlugin>().dialogs();
                auto picked = dialogs.pick_files({{"Photos et vidéos", {"jpg", "png"}}});
                cadre::Json paths = cadre::Json::array();
                for (const auto& p : picked)
                    paths.push_back(p.string());
                call.resolve(paths);
            });
        } else {
            // Any other mode goes first to a runtime task and from there to the main thread, the
            // only place where capture_then_close may touch the view.
            call.app.runtime().spawn([call] { cadre::run_on_main_thread([call] { capture_then_close(call); }); });
        }
        return true;
    }
    return false;
}

}  // namespace

int main()
{
    // Process preparation comes before the settings and the builder are made.
    cadre::prepare_process();
    bureau::Reglages reglages = bureau::reglages_compiles();
    // The same variable is read again in setup to build the page address, so the origin and the
    // page come from one value.
    reglages.origine_hebergee = env("ORVANE_ESSAI_ORIGINE");
    auto contexte = bureau::contexte_application({}, reglages);
    if (!contexte) {
        std::fprintf(stderr, "%s\n", contexte.error().c_str());
        // Exit status 101 tells the test that the context could not be built, as distinct from a
        // normal exit.
        return 101;
    }
    // Trusts the test server's self-signed certificate for host "localhost", so the HTTPS origin
    // can load.
    contexte.value().trusted_certificates.push_back({"localhost", env("ORVANE_ESSAI_CERTIFICAT")});

    cadre::Builder builder;
    builder.plugin(std::make_unique<cadre::OpenerPlugin>()).plugin(std::make_unique<cadre::DialogPlugin>());
    builder.invoke_handler(dispatch);
    builder.setup([](const cadre::AppHandle& app) -> cadre::Result<void> {
        auto adresse = cadre::parse_url(env("ORVANE_ESSAI_ORIGINE") + "/" + env("ORVANE_ESSAI_PAGE"));
        if (!adresse)
            return cadre::failure(adresse.error());
        // The two initialization scripts build window.__ordre in the order they were added. The
        // second also records whether the IPC object existed before it ran, which the test expects
        // to be true.
        auto window =
            cadre::WindowBuilder(app, "main", adresse.value())
                .title("Orvane")
                .inner_size(1280, 820)
                .min_inner_size(900, 600)
                .dark_theme()
                .background_color({21, 28, 38, 255})
                .initialization_script("window.__ordre = ['bureau'];")
                .initialization_script("window.__ordre.push('pont'); window.__ipcAvantPont = !!window.__CADRE_IPC__;")
                .on_navigation([](const cadre::Url&) { return true; })
                .on_new_window([](const cadre::Url& url) { std::printf("new window %s\n", url.serialize().c_str()); })
                .build();
        if (!window)
            return cadre::failure(window.error());
        // A second window with the taken label "main" is built on purpose. Its error text is
        // printed so the test can match "a window with the label `main` already exists".
        auto twice = cadre::WindowBuilder(app, "main", adresse.value()).build();
        std::printf("second main: %s\n", twice ? "built" : twice.error().c_str());
        return {};
    });
    // Prints one line for each of the ready, exit_requested and exit events, and flushes after
    // every event so the lines are not left in the stdio buffer when the process ends.
    return essai::lancer(builder, std::move(contexte).value(), [](const cadre::AppHandle&, cadre::RunEvent event) {
        if (event == cadre::RunEvent::ready)
            std::printf("ready event\n");
        if (event == cadre::RunEvent::exit_requested)
            std::printf("exit requested event\n");
        if (event == cadre::RunEvent::exit)
            std::printf("exit event\n");
        std::fflush(stdout);
    });
}
