// The desktop program end to end under Xvfb, with the real engine and real
// ffmpeg: the hosted test page drives the media workshop through
// window.orvaneMedias and reports each step to the test server; then it
// opens the engine window, brings it back, and follows links to elsewhere,
// which a test browser registered as the desktop's default receives.

#include "support/enfant_essai.hpp"
#include "support/scratch_folder.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using orvane::essai::Child;
using orvane::essai::ScratchFolder;
using orvane::essai::XvfbDisplay;

// The exact title of the engine window; fenetres anchors it with ^ and $, so a title with more or
// less text does not match.
const std::string TITRE_MEDIAS = "Orvane \u2014 Variantes m\u00e9dias";

bool port_moteur_ouvert()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(8765);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ouvert = connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0;
    close(s);
    return ouvert;
}

// Polls every 200 ms until `condition` holds or `limite` passes, then checks once more, so a
// condition that turns true right at the deadline still counts.
template <class F>
bool attendre_que(std::chrono::seconds limite, F&& condition)
{
    auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
        if (condition())
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// Runs a tool to completion and fails with its collected output unless it exits with 0 within 60
// s; callers wrap it in ASSERT_NO_FATAL_FAILURE so SetUp stops there.
void lancer(const std::vector<std::string>& args)
{
    Child c = Child::start(args, {}, -1, true);
    std::string sortie = c.read_until_closed(60s);
    ASSERT_EQ(c.wait_for(60s), 0) << args[0] << ": " << sortie;
}

void ecrire(const fs::path& chemin, const std::string& texte)
{
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream(chemin, std::ios::binary) << texte;
}

std::string lire(const fs::path& chemin)
{
    // A missing file reads as an empty string; the polling on the report and the checks on
    // ouvertes.txt rely on that.
    std::ifstream in(chemin, std::ios::binary);
    std::stringstream texte;
    texte << in.rdbuf();
    return texte.str();
}

class Bureau : public ::testing::Test {
protected:
    // Builds a home with Photos and Variantes, the program's temporary folder, a fresh self-signed
    // certificate, two generated media files and a text file. It then registers the test browser.
    void SetUp() override
    {
        maison = racine / "maison";
        photos = maison / "Photos";
        destination = maison / "Variantes";
        fs::create_directories(photos);
        fs::create_directories(destination);
        fs::create_directories(temporaire());
        // The certificate goes to a path set by the build, whose folder may not exist yet.
        fs::create_directories(fs::path(ORVANE_ESSAI_CERTIFICAT).parent_path());
        // -nodes leaves the key unencrypted, so the test server can load it without a passphrase.
        ASSERT_NO_FATAL_FAILURE(lancer({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                                        (racine / "cle.pem").string(), "-out", ORVANE_ESSAI_CERTIFICAT}));
        // One frame of the lavfi test pattern gives a valid PNG without any file checked into the
        // tree.
        ASSERT_NO_FATAL_FAILURE(lancer({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                        "testsrc2=size=320x240", "-frames:v", "1", (photos / "paysage.png").string()}));
        // A one-second H.264 and AAC clip from two generated inputs; -shortest ends it with the
        // shorter of the two.
        ASSERT_NO_FATAL_FAILURE(
            lancer({"ffmpeg", "-v",      "error",     "-nostdin",
                    "-f",     "lavfi",   "-i",        "testsrc=size=320x240:rate=25:duration=1",
                    "-f",     "lavfi",   "-i",        "sine=frequency=440:sample_rate=44100:duration=1",
                    "-c:v",   "libx264", "-pix_fmt",  "yuv420p",
                    "-c:a",   "aac",     "-shortest", (photos / "clip.mp4").string()}));
        // Not an image: the sources step expects it listed as ignored with "format non pris en
        // charge".
        ecrire(photos / "notes.txt", "pas une image\n");
        ASSERT_NO_FATAL_FAILURE(navigateur_essai());
    }

    void TearDown() override
    {
        // The program stops before the server and display it uses; the reader thread ends when the
        // program's output closes, so it is joined last.
        app.stop();
        serveur.stop();
        ecran.stop();
        if (lecteur.joinable())
            lecteur.join();
    }

    // The desktop's default browser for http and https: a script that notes each address.
    void navigateur_essai()
    {
        // The program's XDG_CONFIG_HOME and XDG_DATA_HOME point here, so this mimeapps.list and
        // .desktop entry make the script its handler for http and https.
        fs::create_directories(racine / "config");
        fs::create_directories(racine / "donnees" / "applications");
        auto script = racine / "navigateur.sh";
        // Each address opened is appended as one line to ouvertes.txt.
        ecrire(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + ouvertes().string() + "'\n");
        // owner_all includes the execute bit the handler needs.
        fs::permissions(script, fs::perms::owner_all);
        ecrire(racine / "donnees" / "applications" / "navigateur-essai.desktop",
               "[Desktop Entry]\nType=Application\nName=Navigateur d'essai\nExec=" + script.string()
                   + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
        ecrire(racine / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=navigateur-essai.desktop\n"
               "x-scheme-handler/https=navigateur-essai.desktop\n");
    }

    void demarrer()
    {
        // Starts the hosted test server with its port, certificate, key, pages, the report file
        // and the step file that the test writes later; an empty first line of its output fails
        // the test.
        ASSERT_NO_FATAL_FAILURE(ecran.start("1600x1000x24"));
        serveur = Child::start(
            {"python3", ORVANE_ESSAI_SERVEUR, std::to_string(ORVANE_ESSAI_PORT), ORVANE_ESSAI_CERTIFICAT,
             (racine / "cle.pem").string(), ORVANE_ESSAI_PAGES, rapport().string(), (racine / "etape").string()},
            {}, -1, true);
        ASSERT_FALSE(serveur.read_line(30s).empty()) << "the test server did not start";
        demarrer_programme();
    }

    // The hosted origin, another origin, the development origin and a stand-in for the engine.
    void demarrer_appelants()
    {
        ASSERT_NO_FATAL_FAILURE(ecran.start("1600x1000x24"));
        // Here the servers' first line must read exactly "prêt", and the last argument is the
        // request log checked at the end of the second test.
        serveur = Child::start(
            {"python3", ORVANE_ESSAI_SERVEUR_HOSTILE, std::to_string(ORVANE_ESSAI_PORT), ORVANE_ESSAI_CERTIFICAT,
             (racine / "cle.pem").string(), ORVANE_ESSAI_PAGES_HOSTILES, rapport().string(), requetes().string()},
            {}, -1, true);
        ASSERT_EQ(serveur.read_line(30s), "prêt") << "the test servers did not start";
        demarrer_programme();
    }

    void demarrer_programme()
    {
        // The files picker answers with these three paths in this order, the text file in the
        // middle.
        std::string fichiers = (photos / "paysage.png").string() + "\n" + (photos / "notes.txt").string() + "\n"
                               + (photos / "clip.mp4").string() + "\n";
        // Points the program's home, XDG folders and temporary folder into the scratch tree, and
        // hands the test pickers their answers and journal; leak detection is off for sanitizer
        // builds.
        app = Child::start({ORVANE_ESSAI_BUREAU},
                           {{"DISPLAY", ecran.name()},
                            {"HOME", maison.string()},
                            {"XDG_CONFIG_HOME", (racine / "config").string()},
                            {"XDG_DATA_HOME", (racine / "donnees").string()},
                            {"TMPDIR", temporaire().string()},
                            {"ORVANE_ESSAI_FICHIERS", fichiers},
                            {"ORVANE_ESSAI_DESTINATION", destination.string()},
                            {"ORVANE_ESSAI_JOURNAL", dialogues().string()},
                            {"ASAN_OPTIONS", "detect_leaks=0"}},
                           -1, true);
        // Collects the program's whole output on a thread so sortie_app can print it in failure
        // messages; the mutex guards the hand-over.
        lecteur = std::thread([this] {
            std::string texte = app.read_until_closed(400s);
            std::lock_guard verrou(mutex_sortie);
            sortie = texte;
        });
    }

    // The step that the page reported under `nom`, once it is there.
    Json etape(const std::string& nom, std::chrono::seconds limite = 60s)
    {
        // Rereads the whole report on each poll. A step named "exception" also ends the wait, and
        // the second check then fails with its dump.
        Json trouve;
        attendre_que(limite, [&] {
            std::istringstream lignes(lire(rapport()));
            for (std::string ligne; std::getline(lignes, ligne);) {
                // Parsing without exceptions skips lines that are not JSON, such as one still
                // being written.
                Json j = Json::parse(ligne, nullptr, false);
                if (j.is_object() && (j["etape"] == nom || j["etape"] == "exception")) {
                    trouve = j;
                    return true;
                }
            }
            return false;
        });
        EXPECT_FALSE(trouve.is_null()) << "no step " << nom << "; report:\n" << lire(rapport());
        EXPECT_NE(trouve.value("etape", ""), "exception") << trouve.dump();
        return trouve;
    }

    // Every window whose whole title matches `titre` as a regular expression.
    std::vector<std::string> fenetres(const std::string& titre) { return ecran.windows("^" + titre + "$"); }

    // Kept under the build folder for a look after the run.
    void capturer(const std::string& id, const std::string& nom)
    {
        // An earlier capture is removed so the size check judges only this run's file.
        auto image = fs::path(ORVANE_ESSAI_SORTIE) / nom;
        fs::remove(image);
        lancer({"ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-window_id", id, "-i", ecran.name(), "-frames:v",
                "1", image.string()});
        // A capture of 2000 bytes or less fails the test.
        EXPECT_GT(fs::exists(image) ? fs::file_size(image) : 0, 2000u) << image;
    }

    // What a window manager sends when the user closes a window.
    void fermer(const std::string& id)
    {
        // Opens a separate display connection, sends a WM_PROTOCOLS client message carrying
        // WM_DELETE_WINDOW straight to the window, and flushes before closing so the event goes
        // out.
        Display* affichage = XOpenDisplay(ecran.name().c_str());
        ASSERT_NE(affichage, nullptr);
        XEvent e{};
        e.xclient.type = ClientMessage;
        // Window ids arrive as decimal strings.
        e.xclient.window = std::stoul(id);
        e.xclient.message_type = XInternAtom(affichage, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(affichage, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(affichage, e.xclient.window, False, NoEventMask, &e);
        XFlush(affichage);
        XCloseDisplay(affichage);
    }

    std::string sortie_app()
    {
        std::lock_guard verrou(mutex_sortie);
        return sortie;
    }

    fs::path rapport() const { return racine / "rapport.jsonl"; }
    fs::path temporaire() const { return racine / "tmp"; }
    fs::path ouvertes() const { return racine / "ouvertes.txt"; }
    fs::path dialogues() const { return racine / "dialogues.txt"; }
    fs::path requetes() const { return racine / "requetes.txt"; }

    // dossier_racine must stay declared before racine, which refers to its path.
    ScratchFolder dossier_racine{"orvane-bureau"};
    const fs::path& racine = dossier_racine.path();
    fs::path maison, photos, destination;
    XvfbDisplay ecran;
    // Both are started by demarrer or demarrer_appelants and stopped in TearDown; lecteur holds
    // app's output reader.
    Child serveur, app;
    std::thread lecteur;
    std::mutex mutex_sortie;
    std::string sortie;
};

TEST_F(Bureau, HostedPageDrivesTheWorkshopAndOpensTheEngineWindow)
{
    // An engine from an earlier test may still hold the port; the checks below on when the engine
    // starts need it free.
    ASSERT_TRUE(attendre_que(90s, [] { return !port_moteur_ouvert(); })) << "port 8765 stays taken";
    ASSERT_NO_FATAL_FAILURE(demarrer());

    // Both globals before the page's first script, none in its frame.
    Json globaux = etape("globaux", 90s);
    // etape gives the whole report line; fields such as bureau, pont and valeur carry what the
    // page saw.
    EXPECT_EQ(globaux["bureau"], true);
    EXPECT_EQ(globaux["pont"], "object");
    EXPECT_EQ(globaux["gele"], true);
    EXPECT_EQ(globaux["cadre"], Json({{"bureau", "undefined"}, {"pont", "undefined"}}));
    // The page has run its first steps, yet nothing listens on the engine's port.
    EXPECT_FALSE(port_moteur_ouvert()) << "the engine starts only on first need";

    Json infos = etape("infos", 60s)["valeur"];
    EXPECT_EQ(infos["version"], 2) << infos.dump();
    EXPECT_EQ(infos["limites"], Json({{"sources", 64}, {"exportsParTache", 500}, {"variantesParSource", 100}}));
    EXPECT_TRUE(infos["capacites"]["formats"].is_array()) << infos.dump();
    EXPECT_TRUE(infos["destinationProposee"].is_string()) << infos.dump();

    // The picker's paths reach the engine: two registered, the text file refused.
    Json sources = etape("sources")["valeur"];
    ASSERT_TRUE(sources.is_array()) << sources.dump();
    // Two accepted sources and the refused text file, which comes with a generated id, size 0 and
    // the reason.
    ASSERT_EQ(sources.size(), 3u) << sources.dump();
    EXPECT_EQ(sources[0]["nom"], "paysage.png");
    EXPECT_EQ(sources[0]["type"], "image");
    EXPECT_EQ(sources[1]["nom"], "clip.mp4");
    EXPECT_EQ(sources[1]["type"], "video");
    EXPECT_EQ(sources[2], Json({{"id", "ignoree-0"},
                                {"nom", "notes.txt"},
                                {"taille", 0},
                                {"type", "image"},
                                {"ignoree", "format non pris en charge"}}));
    // The destination picker's answer, taken from ORVANE_ESSAI_DESTINATION.
    EXPECT_EQ(etape("destination")["valeur"], destination.string());

    Json lance = etape("lancerApercu");
    EXPECT_TRUE(lance["valeur"].is_string()) << lance.dump();
    // Up to 200 s for the preview and 300 s for the full job, since real ffmpeg produces the
    // outputs.
    Json apercu = etape("apercu", 200s);
    EXPECT_EQ(apercu["valeur"]["status"], "completed") << apercu.dump();
    EXPECT_EQ(apercu["valeur"]["preview"], true) << apercu.dump();
    Json tache = etape("tache", 300s);
    Json fin = tache["valeur"];
    EXPECT_EQ(fin["status"], "completed") << tache.dump();
    EXPECT_EQ(fin["preview"], false) << tache.dump();
    ASSERT_TRUE(fin.contains("output_directory")) << fin.dump();
    // The output folder is created directly inside the chosen destination.
    EXPECT_EQ(fs::path(fin["output_directory"].get<std::string>()).parent_path(), destination) << fin.dump();
    EXPECT_FALSE(fin["results"].empty()) << fin.dump();

    // A result image shown from disk through its asset address.
    Json image = etape("image");
    EXPECT_FALSE(image["url"].get<std::string>().empty()) << image.dump();
    EXPECT_GT(image.value("largeur", 0), 0) << image.dump();
    EXPECT_EQ(image["horsLimite"], "");
    // Revealing something outside the allowed scope fails with this exact message.
    EXPECT_EQ(etape("revelerDehors")["erreur"], "Dossier non autorisé.");

    // "/__medias": the engine starts and its window opens on its page.
    etape("medias");
    std::vector<std::string> medias;
    // The ids are assigned inside the lambda so they stay available after the wait; the program's
    // output is printed if no window appears.
    ASSERT_TRUE(attendre_que(60s, [&] { return !(medias = fenetres(TITRE_MEDIAS)).empty(); })) << "no engine window\n"
                                                                                               << sortie_app();
    EXPECT_TRUE(port_moteur_ouvert());
    // Exactly one window carries the main window's title.
    auto principales = fenetres("Orvane");
    ASSERT_EQ(principales.size(), 1u);
    // A fixed pause lets the engine page paint before the capture.
    std::this_thread::sleep_for(4s);
    capturer(medias[0], "bureau-medias.png");

    // A second trigger brings the same window forward; the page stays.
    ecran.xdotool({"windowfocus", "--sync", principales[0]});
    // Focus went to the main window first, so a focus change seen next comes from this second
    // trigger; writing the step file moves the page to its next step.
    ecrire(racine / "etape", "encore");
    etape("encore");
    // getwindowfocus prints the id followed by a newline.
    EXPECT_TRUE(attendre_que(10s, [&] { return ecran.xdotool({"getwindowfocus"}) == medias[0] + "\n"; }))
        << "the engine window did not take the focus";
    EXPECT_EQ(fenetres(TITRE_MEDIAS), medias);

    // Links elsewhere go to the desktop's browser; mail addresses nowhere.
    ecrire(racine / "etape", "dehors");
    etape("lien");
    ecran.xdotool({"windowraise", principales[0]});
    ecran.xdotool({"windowfocus", "--sync", principales[0]});
    std::this_thread::sleep_for(1s);
    capturer(principales[0], "bureau-principale.png");
    // A real pointer click at (60, 60) inside the main window; the page reports it as the dehors
    // step.
    ecran.xdotool({"mousemove", "--window", principales[0], "60", "60", "click", "1"});
    EXPECT_EQ(etape("dehors")["adresse"], "/");
    // Waits for the address containing "fenetre", then pauses briefly so a late extra address
    // would show up in the exact comparison.
    EXPECT_TRUE(attendre_que(20s, [&] { return lire(ouvertes()).find("fenetre") != std::string::npos; }))
        << lire(ouvertes());
    std::this_thread::sleep_for(1s);
    // Exactly these two addresses, in this order; nothing else the page followed may appear.
    EXPECT_EQ(lire(ouvertes()), "https://exemple.invalid/lien?depuis=studio\nhttps://exemple.invalid/fenetre\n");
    // ".+" matches every window with a non-empty title.
    EXPECT_EQ(fenetres(".+").size(), 2u) << "only the two windows of the program";

    // Closing both windows ends the program, and the engine with it.
    fermer(medias[0]);
    EXPECT_TRUE(attendre_que(10s, [&] { return fenetres(TITRE_MEDIAS).empty(); }));
    // Closing only the engine window leaves the engine process listening.
    EXPECT_TRUE(port_moteur_ouvert()) << "closing the engine window leaves the engine running";
    fermer(principales[0]);
    // Closing the main window must end the program with status 0; the reader thread then sees the
    // output close and is joined before the last check.
    EXPECT_EQ(app.wait_for(30s), 0);
    if (lecteur.joinable())
        lecteur.join();
    EXPECT_TRUE(attendre_que(10s, [] { return !port_moteur_ouvert(); })) << "the engine still answers";
}

// Pages that are not the hosted page in the main window: frames of every
// origin in it, and whatever answers on the engine's port in the engine
// window. Each calls every command at the IPC endpoint, and each call is
// refused before any command code runs: no picker, no engine request, no
// address opened.
TEST_F(Bureau, CallsFromFramesAndTheEngineWindowAreRefused)
{
    ASSERT_TRUE(attendre_que(90s, [] { return !port_moteur_ouvert(); })) << "port 8765 stays taken";
    ASSERT_NO_FATAL_FAILURE(demarrer_appelants());

    // A refused call has one of two exact shapes: an error text, or a 400 status with the same
    // text as reponse; any extra field makes it count as not refused.
    auto refusee = [](const Json& appel) {
        std::string commande = appel.value("commande", "");
        std::string texte = "Command " + commande + " not allowed by ACL";
        return appel.contains("erreur") ? appel == Json({{"commande", commande}, {"erreur", texte}})
                                        : appel == Json({{"commande", commande}, {"statut", 400}, {"reponse", texte}});
    };
    // The list must hold exactly `attendues` calls, every one refused; SCOPED_TRACE names the step
    // and list in each failure.
    auto toutes_refusees = [&](const Json& r, const char* liste, std::size_t attendues) {
        ASSERT_TRUE(r.is_object() && r[liste].is_array()) << r.dump();
        SCOPED_TRACE(r.value("etape", "") + " " + liste);
        EXPECT_EQ(r[liste].size(), attendues) << r.dump();
        for (const auto& appel : r[liste])
            EXPECT_TRUE(refusee(appel)) << appel.dump();
    };
    // Each page calls every command once, so each checked list holds this many entries.
    constexpr std::size_t APPELS = 11;

    // Only these frames report having finished loading; the plain-http one is missing from the
    // list.
    Json principal = etape("principal", 120s);
    // A plain-http frame in the https page is mixed content, which the web engine does not load.
    EXPECT_EQ(principal["finis"], Json::array({"meme-origine", "autre-origine", "developpement sans réponse", "isole"}))
        << principal.dump();
    // The main frame's straight call lacks the key; through its page IPC object it goes through.
    EXPECT_TRUE(refusee(principal["direct"])) << principal.dump();
    // Through the page's own IPC object the call succeeds, and its value has three elements.
    EXPECT_EQ(principal["objet"]["valeur"].size(), 3u) << principal.dump();

    // Each frame sees neither ipc nor pont, and its calls are refused both made directly and made
    // with the key.
    for (const char* cadre : {"cadre-meme-origine", "cadre-autre-origine", "cadre-isole"}) {
        Json r = etape(cadre);
        EXPECT_EQ(r["ipc"], "undefined") << r.dump();
        EXPECT_EQ(r["pont"], "undefined") << r.dump();
        toutes_refusees(r, "directs", APPELS);
        toutes_refusees(r, "cles", APPELS);
    }
    // The empty frame reports only its direct calls.
    Json vide = etape("cadre-vide");
    EXPECT_EQ(vide["ipc"], "undefined") << vide.dump();
    toutes_refusees(vide, "directs", APPELS);

    Json medias = etape("fenetre-medias", 90s);
    EXPECT_EQ(medias["origine"], "http://127.0.0.1:8765") << medias.dump();
    EXPECT_EQ(medias["ipc"], "object") << medias.dump();
    EXPECT_EQ(medias["pont"], "undefined") << medias.dump();
    toutes_refusees(medias, "directs", APPELS);
    toutes_refusees(medias, "cles", APPELS);
    toutes_refusees(medias, "objet", APPELS);

    // Nothing happened: one picker, the main frame's; the engine stand-in
    // served its page once and was asked nothing else; no address opened.
    std::this_thread::sleep_for(2s);
    // After a short pause for late effects, the journal holds only the main frame's files picker.
    EXPECT_EQ(lire(dialogues()), "fichiers\n");
    std::istringstream lignes(lire(requetes()));
    int pages_moteur = 0;
    for (std::string ligne; std::getline(lignes, ligne);) {
        // Each log line is the port, the method and the path; any request to 8081 or to an /api/
        // path would mean a refused call still reached a server.
        if (ligne == "8765 GET /")
            ++pages_moteur;
        EXPECT_FALSE(ligne.starts_with("8081 ")) << "the mixed-content frame was loaded";
        EXPECT_EQ(ligne.find("/api/"), std::string::npos) << ligne;
    }
    EXPECT_EQ(pages_moteur, 1) << lire(requetes());
    // The test browser was never started, so ouvertes.txt is absent or empty.
    EXPECT_EQ(lire(ouvertes()), "");
}

// The engine that the program started, one of its children.
pid_t moteur_de(pid_t parent)
{
    // Scans /proc for a process whose parent is `parent` and whose name is the engine's; entries
    // that are not processes read as empty and are skipped.
    for (const auto& entree : fs::directory_iterator("/proc")) {
        std::string stat = lire(entree.path() / "stat");
        // The name is the text between the first "(" and the last ")", so a name that itself
        // contains parentheses is still read whole.
        auto ouverture = stat.find('('), fermeture = stat.rfind(')');
        if (ouverture == std::string::npos || fermeture == std::string::npos)
            continue;
        int ppid = 0;
        char etat = 0;
        // After ")" the stat line gives the state, then the parent id, which " %c %d" reads.
        if (stat.substr(ouverture + 1, fermeture - ouverture - 1) == "orvane-media"
            && std::sscanf(stat.c_str() + fermeture + 1, " %c %d", &etat, &ppid) == 2 && ppid == parent)
            return std::stoi(entree.path().filename().string());
    }
    // -1 means no such child was found.
    return -1;
}

bool processus_fini(pid_t pid)
{
    std::string stat = lire("/proc/" + std::to_string(pid) + "/stat");
    auto fermeture = stat.rfind(')');
    // Finished means the stat file is gone, so the process has been reaped, or the state is Z, a
    // zombie not yet waited for.
    return fermeture == std::string::npos || stat.compare(fermeture + 1, 3, " Z ") == 0;
}

std::vector<fs::path> dossiers_envoi(const fs::path& dossier)
{
    std::vector<fs::path> trouves;
    // rfind with position 0 matches the upload-folder prefix only at the start of the name.
    for (const auto& entree : fs::directory_iterator(dossier))
        if (entree.path().filename().string().rfind("orvane-media-imports-", 0) == 0)
            trouves.push_back(entree.path());
    return trouves;
}

TEST_F(Bureau, KilledProgramTakesItsEngineWithIt)
{
    ASSERT_TRUE(attendre_que(90s, [] { return !port_moteur_ouvert(); })) << "port 8765 stays taken";
    ASSERT_NO_FATAL_FAILURE(demarrer());
    // The preview job has just started.
    etape("lancerApercu", 120s);
    // The preview has just started, so the engine must already be one of the program's children.
    const pid_t moteur = moteur_de(app.pid);
    ASSERT_GT(moteur, 0) << "no engine among the program's children";
    // Exactly one upload folder exists in the program's temporary folder, so its removal below can
    // be checked.
    ASSERT_EQ(dossiers_envoi(temporaire()).size(), 1u);

    // Killed as a crash would end it: no exit hook, no TERM to the engine.
    ASSERT_EQ(kill(app.pid, SIGKILL), 0);
    // SIGKILL cannot be caught, so the program runs no cleanup; waitpid reaps it here.
    ASSERT_EQ(waitpid(app.pid, nullptr, 0), app.pid);
    // The child is already reaped, and its number may be reused by the system.
    app.pid = -1;
    // Within 5 s the engine must be gone or a zombie, with no signal from the test.
    EXPECT_TRUE(attendre_que(5s, [&] { return processus_fini(moteur); })) << "the engine outlives its program";
    // The upload folder must be gone too, although the program never ran its exit path.
    EXPECT_TRUE(dossiers_envoi(temporaire()).empty()) << "the upload folder stays";
    EXPECT_FALSE(port_moteur_ouvert());
}

}  // namespace
