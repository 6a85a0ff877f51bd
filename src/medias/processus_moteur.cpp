#include "medias/processus_moteur.hpp"

#include "medias/proprietaire_distant.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::medias {
namespace {

using Horloge = std::chrono::steady_clock;

// Shared by the start timeout and by a foreign listener, so both fail with the same message.
const char* const NE_REPOND_PAS = "Variantes médias ne répond pas.";

std::string description(int erreur)
{
    return std::strerror(erreur);
}

// Closes its descriptor on every path out.
class Descripteur {
public:
    explicit Descripteur(int fd) : fd_(fd) {}
    ~Descripteur()
    {
        // A failed socket() gives -1, which is held here but never closed.
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool connexion_etablie(int fd)
{
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(PORT_MOTEUR);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) == 0)
        return true;
    // A non-blocking connect normally reports EINPROGRESS. Any other errno, such as a refused
    // connection, means nobody is listening.
    if (errno != EINPROGRESS)
        return false;
    pollfd attente{fd, POLLOUT, 0};
    int pret;
    do {
        // Waits up to DELAI_SONDE_MOTEUR (200 ms) for writability. An EINTR restarts the full
        // wait, and a return of 0 means timeout.
        pret = ::poll(&attente, 1, static_cast<int>(DELAI_SONDE_MOTEUR.count()));
    } while (pret < 0 && errno == EINTR);
    if (pret <= 0)
        return false;
    int erreur = 0;
    socklen_t taille = sizeof erreur;
    // Writability only says the connect finished; SO_ERROR holds whether it succeeded.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erreur, &taille) == 0 && erreur == 0;
}

bool fichier_lisible(const std::filesystem::path& chemin)
{
    struct stat info {};
    // Only the success of stat is asked: the file exists and its folder can be searched. Read
    // permission is not tested.
    return ::stat(chemin.c_str(), &info) == 0;
}

// The application's environment with `nom` set to `valeur`, replacing any
// inherited value.
void definir(std::vector<std::string>& environnement, const std::string& nom, const std::string& valeur)
{
    const std::string prefixe = nom + "=";
    // Every inherited "NOM=" entry, duplicates included, is removed before the single new one is
    // appended.
    std::erase_if(environnement, [&](const std::string& v) { return v.rfind(prefixe, 0) == 0; });
    environnement.push_back(prefixe + valeur);
}

std::vector<std::string> environnement_courant()
{
    std::vector<std::string> environnement;
    for (char** v = environ; *v; ++v)
        environnement.emplace_back(*v);
    return environnement;
}

std::vector<std::string> environnement_moteur(const std::filesystem::path& dossier)
{
    auto environnement = environnement_courant();
    definir(environnement, "ORVANE_PARENT_PID", std::to_string(::getpid()));
    auto ffmpeg = dossier / "orvane-ffmpeg";
    // When the file is absent, any inherited ORVANE_FFMPEG stays untouched. The same holds for
    // ORVANE_FFPROBE below.
    if (fichier_lisible(ffmpeg))
        definir(environnement, "ORVANE_FFMPEG", ffmpeg.string());
    auto ffprobe = dossier / "orvane-ffprobe";
    if (fichier_lisible(ffprobe))
        definir(environnement, "ORVANE_FFPROBE", ffprobe.string());
    return environnement;
}

// The pointers aim into `textes`, so it must not change while they are used. The trailing null
// ends argv and envp as exec requires.
std::vector<char*> pointeurs(std::vector<std::string>& textes)
{
    std::vector<char*> sortie;
    for (auto& t : textes)
        sortie.push_back(t.data());
    sortie.push_back(nullptr);
    return sortie;
}

// Starts a child with the application's streams and working directory. The
// child gets no other descriptor of ours, an empty signal mask and SIGPIPE at
// its default, whatever the calling thread had. Gives the start's errno.
int demarrer(const char* programme, bool chercher, std::vector<std::string> arguments,
             std::vector<std::string> environnement, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributs;
    posix_spawn_file_actions_init(&actions);
    // Closes descriptors 3 and above in the child, keeping stdin, stdout and stderr.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributs);
    sigset_t vide, defaut;
    sigemptyset(&vide);
    sigemptyset(&defaut);
    sigaddset(&defaut, SIGPIPE);
    posix_spawnattr_setsigmask(&attributs, &vide);
    posix_spawnattr_setsigdefault(&attributs, &defaut);
    // Without these flags the mask and default sets above would be ignored.
    posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto argv = pointeurs(arguments);
    auto envp = pointeurs(environnement);
    int erreur = chercher ? ::posix_spawnp(&pid, programme, &actions, &attributs, argv.data(), envp.data())
                          : ::posix_spawn(&pid, programme, &actions, &attributs, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributs);
    posix_spawn_file_actions_destroy(&actions);
    return erreur;
}

// A replaced record names an engine that has, as a rule, ended: reap it if so.
void recolter(const std::optional<ProcessusMoteur>& ancien)
{
    // Only a record without a status is reaped. WNOHANG leaves a still-running old child alone.
    if (ancien && !ancien->statut) {
        int statut;
        ::waitpid(ancien->pid, &statut, WNOHANG);
    }
}

// What a probe settles: the engine answers, or another user's program holds
// the port, which is no engine and fails as one that does not answer.
std::optional<cadre::Result<void>> reglee_par_sonde(Ecoute ecoute)
{
    if (ecoute == Ecoute::personne)
        return std::nullopt;
    if (ecoute == Ecoute::etrangere)
        return cadre::failure(NE_REPOND_PAS);
    return cadre::Result<void>();
}

cadre::Result<void> attendre_port()
{
    const auto debut = Horloge::now();
    for (;;) {
        // The 20 s deadline is checked before each probe. Each probe may itself take 200 ms, and
        // probes are 150 ms apart.
        if (Horloge::now() - debut >= DELAI_DEMARRAGE_MOTEUR)
            return cadre::failure(NE_REPOND_PAS);
        if (auto reglee = reglee_par_sonde(sonder_port_moteur()))
            return *reglee;
        std::this_thread::sleep_for(INTERVALLE_SONDE_MOTEUR);
    }
}

void envoyer_term(pid_t pid)
{
    pid_t kill_pid;
    // Sending TERM spawns "kill" looked up through the PATH search. If the spawn fails, nothing is
    // sent and the stop loop falls through to SIGKILL after its delay.
    if (demarrer("kill", true, {"kill", "-TERM", std::to_string(pid)}, environnement_courant(), kill_pid) != 0)
        return;
    int statut;
    while (::waitpid(kill_pid, &statut, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Ecoute sonder_port_moteur()
{
    // The socket is non-blocking so the connect is bounded by the poll, and close-on-exec so
    // spawned children never inherit it.
    Descripteur fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || !connexion_etablie(fd.get()))
        return Ecoute::personne;
    // Any account may take the free port first; only our own user's listener
    // may be given the user's paths and shown in the engine window.
    return proprietaire_distant(fd.get()) == ::geteuid() ? Ecoute::moteur : Ecoute::etrangere;
}

bool moteur_joignable()
{
    return sonder_port_moteur() == Ecoute::moteur;
}

cadre::Result<std::filesystem::path> dossier_executable()
{
    std::string chemin(4096, '\0');
    for (;;) {
        // readlink writes no terminating null. A result filling the whole buffer may be truncated,
        // so the buffer doubles (4096, 8192, …) and the read is retried.
        ssize_t lu = ::readlink("/proc/self/exe", chemin.data(), chemin.size());
        if (lu < 0)
            return cadre::failure(description(errno));
        if (static_cast<std::size_t>(lu) < chemin.size()) {
            chemin.resize(static_cast<std::size_t>(lu));
            break;
        }
        chemin.resize(chemin.size() * 2);
    }
    auto dossier = std::filesystem::path(chemin).parent_path();
    // parent_path is empty when the link text holds no separator.
    if (dossier.empty())
        return cadre::failure("dossier de l'app introuvable");
    return dossier;
}

cadre::Result<void> assurer_moteur(const cadre::AppHandle& app)
{
    return assurer_moteur(app.state<Etat>());
}

cadre::Result<void> assurer_moteur(Etat& etat)
{
    // Answered at once while the engine runs, before anything else is asked.
    if (auto reglee = reglee_par_sonde(sonder_port_moteur()))
        return *reglee;
    // The folder is looked up only when the probe found nobody on the port.
    auto dossier = dossier_executable();
    if (!dossier)
        return cadre::failure(dossier.error());
    return assurer_moteur(etat, dossier.value());
}

cadre::Result<void> assurer_moteur(Etat& etat, const std::filesystem::path& dossier)
{
    // The second probe under the lock lets a caller that waited here see the engine the first
    // caller started, and return without spawning another.
    std::lock_guard demarrage(etat.demarrage_moteur);
    if (auto reglee = reglee_par_sonde(sonder_port_moteur()))
        return *reglee;
    const auto programme = (dossier / "orvane-media").string();
    pid_t pid;
    // No PATH search here: the program is the full path, which is also argv[0].
    int erreur =
        demarrer(programme.c_str(), false, {programme, "ui", "--no-open", "--port", std::to_string(PORT_MOTEUR)},
                 environnement_moteur(dossier), pid);
    if (erreur != 0)
        return cadre::failure("Variantes médias n'a pas pu démarrer (" + description(erreur) + ").");
    // The record is replaced under its own lock, which is released before the long wait below.
    // demarrage_moteur stays held throughout, so concurrent callers block for up to 20 s.
    etat.processus_moteur.avec([pid](std::optional<ProcessusMoteur>& record) {
        recolter(record);
        record = ProcessusMoteur{pid, std::nullopt};
    });
    return attendre_port();
}

void arreter_moteur(const cadre::AppHandle& app)
{
    arreter_moteur(app.state<Etat>());
}

void arreter_moteur(Etat& etat)
{
    // The one long hold of a field's lock: the whole stop.
    etat.processus_moteur.avec([](std::optional<ProcessusMoteur>& champ) {
        if (!champ)
            return;
        ProcessusMoteur moteur = *champ;
        // Clearing the record at once means a later stop finds nothing to stop.
        champ.reset();
        envoyer_term(moteur.pid);
        const auto debut = Horloge::now();
        for (;;) {
            if (Horloge::now() - debut >= DELAI_ARRET_MOTEUR) {
                if (!moteur.statut)
                    ::kill(moteur.pid, SIGKILL);
                return;
            }
            if (moteur.statut)
                return;
            int statut;
            // WNOHANG returns the pid only once the child has ended and 0 while it runs. Any other
            // result keeps polling until the delay.
            if (::waitpid(moteur.pid, &statut, WNOHANG) == moteur.pid) {
                moteur.statut = statut;
                return;
            }
            // Three seconds at 100 ms intervals gives about 30 polls before SIGKILL.
            std::this_thread::sleep_for(INTERVALLE_ARRET_MOTEUR);
        }
    });
}

}  // namespace orvane::medias
