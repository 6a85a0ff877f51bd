// The engine window as the shell opens it, never on another user's program
// that holds the engine's port.

#include "cadre/window.hpp"
#include "main/fenetre_medias.hpp"
#include "medias/etat.hpp"
#include "medias/processus_moteur.hpp"
#include "support/ecoute_etrangere.hpp"
#include "support/test_app.hpp"
#include "utilisateur_libre.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace orvane::bureau {
namespace {

TEST(FenetreMedias, NotOpenedOnAnotherUsersListener)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    essai::EcouteEtrangere ecoute(medias::PORT_MOTEUR, essai::uid_libre());
    essai::TestApp app;
    app.manage<medias::Etat>();

    // A build waits for a main loop that this test does not run: an opening
    // that goes as far as building never comes back.
    ::testing::internal::CaptureStderr();
    auto fini = std::make_shared<std::promise<void>>();
    std::thread([fini, handle = app.handle()] {
        ouvrir_fenetre_medias(handle);
        fini->set_value();
    }).detach();
    const bool revenue = fini->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::string erreurs = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(revenue) << "the window was being built";
    EXPECT_EQ(erreurs, "Variantes médias : Variantes médias ne répond pas.\n");
    EXPECT_FALSE(app.handle().webview_window(LIBELLE_MEDIAS));

    auto bilan = ecoute.arreter();
    EXPECT_GE(bilan.connexions, 1) << "the probe did not reach the listener";
    EXPECT_EQ(bilan.octets, 0u) << "bytes of a request reached the other user";
}

}  // namespace
}  // namespace orvane::bureau
