/*
 * Exercises the engine process's lifetime: the reachability probe, starting the engine from a
 * given folder, its arguments and environment, stopping it with TERM and then KILL, concurrent
 * starts, and the engine ending after its parent desktop program is killed. Helpers read and set
 * the guarded processus_moteur record directly, set environment variables for a scope, and put a
 * logging kill program first on PATH. Tests that bind PORT_MOTEUR or start a real engine first
 * require the port to be free, and each closes or stops what it opened so the next test finds the
 * port free again.
 */
#include "medias/processus_moteur.hpp"

#include "medias/client_moteur.hpp"
#include "support/processus_essai.hpp"
#include "support/scratch_folder.hpp"
#include "support/ecoute_etrangere.hpp"
#include "support/serveur_essai.hpp"
#include "utilisateur_libre.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace orvane::medias {
namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvane::essai::ScratchFolder;

// Returns a copy of the record taken under its guard; empty means no engine is held.
std::optional<ProcessusMoteur> record(Etat& etat)
{
    return etat.processus_moteur.avec([](std::optional<ProcessusMoteur>& r) { return r; });
}

void stocker(Etat& etat, pid_t pid)
{
    // Puts a pid into the record as if an engine had been started, so start and stop can be tried
    // on any process.
    etat.processus_moteur.avec([pid](std::optional<ProcessusMoteur>& r) { r = ProcessusMoteur{pid, std::nullopt}; });
}

// Sets a variable of the test process for the life of the object.
class Variable {
public:
    // The previous value is copied before setenv, since a later setenv may change what getenv's
    // pointer shows. nom_ keeps only the pointer, so the name must outlive the object.
    Variable(const char* nom, const std::string& valeur) : nom_(nom)
    {
        if (const char* v = std::getenv(nom))
            avant_ = v;
        ::setenv(nom, valeur.c_str(), 1);
    }
    // Restores the previous value, or removes the variable if it was unset before.
    ~Variable()
    {
        if (avant_)
            ::setenv(nom_, avant_->c_str(), 1);
        else
            ::unsetenv(nom_);
    }

private:
    const char* nom_;
    std::optional<std::string> avant_;
};

// True when no listener answers on the engine port; tests that bind the port or start an engine
// check this first.
bool port_libre()
{
    return !moteur_joignable();
}

TEST(MoteurJoignable, FollowsTheListener)
{
    ASSERT_TRUE(port_libre());
    int ecoute = essai::ecouter(PORT_MOTEUR);
    EXPECT_TRUE(moteur_joignable());
    ::close(ecoute);
    EXPECT_FALSE(moteur_joignable());
}

// A listener already answering counts as the engine. Both calls succeed even though the folder
// holds no program, and nothing is recorded.
TEST(AssurerMoteur, ListenerAlreadyOnThePortMeansNoStart)
{
    int ecoute = essai::ecouter(PORT_MOTEUR);
    ScratchFolder vide;
    Etat etat;
    EXPECT_TRUE(assurer_moteur(etat, vide.path().string()).ok());
    EXPECT_TRUE(assurer_moteur(etat).ok());
    EXPECT_FALSE(record(etat));
    ::close(ecoute);
}

// Another user's program that took the engine's port first is no engine:
// it is sent nothing, no engine is started beside it, and the start and a
// request fail at once as when the engine does not answer.
TEST(AssurerMoteur, AnotherUsersListenerIsSentNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user needs root to become it";
    ASSERT_TRUE(port_libre());
    orvane::essai::EcouteEtrangere ecoute(PORT_MOTEUR, orvane::essai::uid_libre());
    EXPECT_EQ(sonder_port_moteur(), Ecoute::etrangere);
    EXPECT_FALSE(moteur_joignable());
    ScratchFolder dossier;
    const std::string trace = dossier.path().string() + "/demarre";
    essai::ecrire_script(dossier.path().string() + "/orvane-media", "touch '" + trace + "'\n");
    Etat etat;

    // Both calls must fail within the start delay, which shows that neither waited for an engine
    // to appear.
    const auto debut = Horloge::now();
    auto demarrage = assurer_moteur(etat, dossier.path().string());
    auto requete = requete_moteur(etat, "POST", "/api/sources", cadre::Json{{"paths", {"/home/photo.png"}}});
    EXPECT_LT(Horloge::now() - debut, DELAI_DEMARRAGE_MOTEUR);
    ASSERT_FALSE(demarrage.ok());
    EXPECT_EQ(demarrage.error(), "Variantes médias ne répond pas.");
    ASSERT_FALSE(requete.ok());
    EXPECT_EQ(requete.error(), "Variantes médias ne répond pas.");
    EXPECT_FALSE(record(etat));
    EXPECT_FALSE(std::filesystem::exists(trace)) << "an engine was started";

    // The probes connected at least twice, yet not a single byte was written to the other user's
    // listener.
    auto bilan = ecoute.arreter();
    EXPECT_GE(bilan.connexions, 2) << "the probes did not reach the listener";
    EXPECT_EQ(bilan.octets, 0u) << "bytes of a request reached the other user";
}

// Spawning from the empty folder fails with ENOENT and is reported at once. The pid stored
// beforehand is left as it was.
TEST(AssurerMoteur, MissingEngineFailsAtOnce)
{
    ScratchFolder vide;
    Etat etat;
    stocker(etat, 4242);
    auto r = assurer_moteur(etat, vide.path().string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Variantes médias n'a pas pu démarrer (" + std::string(std::strerror(ENOENT)) + ").");
    ASSERT_TRUE(record(etat));
    EXPECT_EQ(record(etat)->pid, 4242);
}

// The script logs its arguments, working directory and environment, then exits 1. The start
// therefore waits out the whole delay before giving up, and it keeps the record of the ended
// child.
TEST(AssurerMoteur, ProgramThatExitsAtOnceIsReportedAfterTheWait)
{
    ScratchFolder dossier;
    const std::string trace = dossier.path().string() + "/trace";
    essai::ecrire_script(dossier.path().string() + "/orvane-media",
                         "{ echo \"$@\"; pwd; env; } > '" + trace + "'\nexit 1\n");
    essai::ecrire_script(dossier.path().string() + "/orvane-ffmpeg", "exit 0\n");
    Variable herite("ORVANE_FFPROBE", "/chemin/herite/ffprobe");
    Variable ancien("ORVANE_PARENT_PID", "1");
    Etat etat;

    const auto debut = Horloge::now();
    auto r = assurer_moteur(etat, dossier.path().string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Variantes médias ne répond pas.");
    EXPECT_GE(Horloge::now() - debut, DELAI_DEMARRAGE_MOTEUR);
    ASSERT_TRUE(record(etat));

    auto lignes = essai::lire_fichier(trace);
    // The trace's first line holds the arguments. The engine runs in the test's own directory,
    // ORVANE_PARENT_PID is replaced by this process's pid, ORVANE_FFMPEG points at the program in
    // the same folder, and ORVANE_FFPROBE passes through unchanged.
    EXPECT_EQ(lignes.substr(0, lignes.find('\n')), "ui --no-open --port 8765");
    EXPECT_NE(lignes.find("\n" + std::filesystem::current_path().string() + "\n"), std::string::npos);
    EXPECT_NE(lignes.find("\nORVANE_PARENT_PID=" + std::to_string(::getpid()) + "\n"), std::string::npos);
    EXPECT_EQ(lignes.find("ORVANE_PARENT_PID=1\n"), std::string::npos);
    EXPECT_NE(lignes.find("\nORVANE_FFMPEG=" + dossier.path().string() + "/orvane-ffmpeg\n"), std::string::npos);
    EXPECT_NE(lignes.find("\nORVANE_FFPROBE=/chemin/herite/ffprobe\n"), std::string::npos);

    // Ended long ago, not yet reaped: the first check reaps it, no KILL.
    const pid_t pid = record(etat)->pid;
    arreter_moteur(etat);
    EXPECT_FALSE(record(etat));
    int statut;
    // ECHILD shows that the stop has already reaped the child.
    EXPECT_EQ(::waitpid(pid, &statut, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The system's kill program, with every run written down.
class KillCompte {
public:
    // dossier_ is declared before path_, so the folder exists when PATH is built from it. The
    // script appends each argument list to journal, then runs the system kill.
    KillCompte() : path_("PATH", dossier_.path().string() + ":" + std::getenv("PATH"))
    {
        essai::ecrire_script(dossier_.path().string() + "/kill",
                             "echo \"$@\" >> '" + journal() + "'\nexec /bin/kill \"$@\"\n");
    }
    std::string journal() const { return dossier_.path().string() + "/journal"; }
    std::string lignes() const { return essai::lire_fichier(journal()); }

private:
    ScratchFolder dossier_;
    Variable path_;
};

// The trap makes sleep inherit an ignored TERM. The pause gives the shell time to set it before
// the stop begins.
TEST(ArreterMoteur, EngineIgnoringTermIsKilledAfterTheGraceTime)
{
    KillCompte kill;
    const pid_t pid = essai::lancer({"sh", "-c", "trap '' TERM; exec sleep 60"}, nullptr);
    std::this_thread::sleep_for(300ms);
    Etat etat;
    stocker(etat, pid);

    const auto debut = Horloge::now();
    arreter_moteur(etat);
    EXPECT_GE(Horloge::now() - debut, DELAI_ARRET_MOTEUR);
    EXPECT_FALSE(record(etat));
    // Only TERM went through the kill program. The KILL that ended the child, as its status shows,
    // was sent another way.
    EXPECT_EQ(kill.lignes(), "-TERM " + std::to_string(pid) + "\n");
    // The child's status is still there to be collected here, after the stop has returned.
    auto statut = essai::attendre_fin(pid, 5s);
    ASSERT_TRUE(statut);
    EXPECT_TRUE(WIFSIGNALED(*statut));
    EXPECT_EQ(WTERMSIG(*statut), SIGKILL);

    // The field is empty now: no kill program runs.
    arreter_moteur(etat);
    EXPECT_EQ(kill.lignes(), "-TERM " + std::to_string(pid) + "\n");
}

// sleep ends on TERM well within the grace time and the stop reaps it, so waitpid finds no such
// child.
TEST(ArreterMoteur, EngineEndingOnTermIsReapedWithoutKill)
{
    KillCompte kill;
    const pid_t pid = essai::lancer({"sleep", "60"}, nullptr);
    Etat etat;
    stocker(etat, pid);
    const auto debut = Horloge::now();
    arreter_moteur(etat);
    EXPECT_LT(Horloge::now() - debut, DELAI_ARRET_MOTEUR);
    int statut;
    EXPECT_EQ(::waitpid(pid, &statut, WNOHANG), -1);
    EXPECT_EQ(kill.lignes(), "-TERM " + std::to_string(pid) + "\n");
}

// With no record, the stop runs no program at all; a journal that was never written reads as
// empty.
TEST(ArreterMoteur, EmptyFieldRunsNothing)
{
    KillCompte kill;
    Etat etat;
    arreter_moteur(etat);
    EXPECT_EQ(kill.lignes(), "");
}

// Uses the real orvane-media found next to the test executable, and checks that it answers the API
// with contract version 2.
TEST(MoteurReel, StartedBesideTheExecutableAndStopped)
{
    ASSERT_TRUE(port_libre());
    auto dossier = dossier_executable();
    ASSERT_TRUE(dossier.ok()) << dossier.error();
    ASSERT_TRUE(std::filesystem::exists(dossier.value() / "orvane-media"));
    Etat etat;
    auto pret = assurer_moteur(etat);
    ASSERT_TRUE(pret.ok()) << pret.error();
    EXPECT_TRUE(moteur_joignable());
    ASSERT_TRUE(record(etat));

    // A second caller finds it running and starts nothing.
    const pid_t pid = record(etat)->pid;
    ASSERT_TRUE(assurer_moteur(etat).ok());
    EXPECT_EQ(record(etat)->pid, pid);

    auto info = requete_moteur(etat, "GET", "/api/info", std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info.value().value("studio_contract_version", 0), 2);

    arreter_moteur(etat);
    EXPECT_FALSE(record(etat));
    EXPECT_FALSE(moteur_joignable());
}

// Four concurrent starts all succeed, yet they leave a single record.
TEST(MoteurReel, OverlappingStartsMakeOneEngine)
{
    ASSERT_TRUE(port_libre());
    Etat etat;
    std::vector<std::thread> fils;
    std::atomic<int> reussis{0};
    for (int i = 0; i < 4; ++i)
        fils.emplace_back([&] {
            if (assurer_moteur(etat).ok())
                ++reussis;
        });
    for (auto& f : fils)
        f.join();
    EXPECT_EQ(reussis, 4);
    ASSERT_TRUE(record(etat));
    arreter_moteur(etat);
    EXPECT_FALSE(moteur_joignable());
    // Only the one engine was ever our child.
    int statut;
    EXPECT_EQ(::waitpid(-1, &statut, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The desktop test program prints a line starting with moteur followed by the engine's pid. After
// the desktop program is killed, the engine must exit by itself with status 0 within 30 seconds.
TEST(MoteurReel, ParentWatchEndsTheEngineWhenTheDesktopIsKilled)
{
    ASSERT_TRUE(port_libre());
    // The orphaned engine comes to us, so that its end can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int sortie;
    const pid_t bureau = essai::lancer({ORVANE_BUREAU_ESSAI}, &sortie);
    auto ligne = essai::lire_ligne_avec(sortie, "moteur ", 30s);
    ::close(sortie);
    ASSERT_TRUE(ligne);
    const pid_t moteur = std::stoi(ligne->substr(ligne->find(' ') + 1));
    EXPECT_TRUE(moteur_joignable());

    ::kill(bureau, SIGKILL);
    ASSERT_TRUE(essai::attendre_fin(bureau, 5s));
    auto statut = essai::attendre_fin(moteur, 30s);
    ASSERT_TRUE(statut) << "the engine outlived its parent";
    EXPECT_TRUE(WIFEXITED(*statut));
    EXPECT_EQ(WEXITSTATUS(*statut), 0);
    EXPECT_FALSE(moteur_joignable());
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace orvane::medias
