/*
 * Runs a loopback HTTP server on one background thread for tests. The constructor binds the port
 * and starts the thread. The thread polls the listener every 50 ms, serves one connection at a
 * time, reads a single request, records it under the mutex, sends back whatever the handler
 * returns, then closes the connection. Tests read the recorded requests through requetes() or
 * nombre() from their own thread while serving goes on. The destructor sets the stop flag and
 * joins the thread before closing the listener; relayer separately replays a recorded request to
 * another local port and collects the raw reply.
 */
#include "support/serveur_essai.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvane::medias::essai {
namespace {

// Lowers ASCII letters byte by byte; the cast to unsigned char keeps bytes above 127 within the
// range std::tolower accepts.
std::string minuscules(std::string texte)
{
    for (auto& c : texte)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return texte;
}

// Both the listener and relayer's client use this, with port and address in network byte order.
sockaddr_in boucle(std::uint16_t port)
{
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return adresse;
}

// send may take only part of the buffer, so it loops on the remainder; MSG_NOSIGNAL turns a closed
// peer into an error return instead of SIGPIPE, and any error or zero return just stops.
void ecrire_tout(int fd, const std::string& texte)
{
    std::size_t fait = 0;
    while (fait < texte.size()) {
        ssize_t n = ::send(fd, texte.data() + fait, texte.size() - fait, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        fait += static_cast<std::size_t>(n);
    }
}

// Reads one request: the head, then as many body bytes as Content-Length says.
bool lire_requete(int fd, RequeteRecue& requete)
{
    std::string lu;
    char tampon[8192];
    std::size_t fin_tete;
    // Receives until the blank line ending the head is buffered; body bytes that arrived with it
    // stay in `lu` for the body step below.
    while ((fin_tete = lu.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n <= 0)
            return false;
        lu.append(tampon, static_cast<std::size_t>(n));
    }
    std::string tete = lu.substr(0, fin_tete);
    auto fin_ligne = tete.find("\r\n");
    std::string ligne = tete.substr(0, fin_ligne);
    // The target is the text between the first and the last space of the request line, so "GET /a
    // b HTTP/1.1" gives "/a b".
    auto espace = ligne.find(' ');
    requete.methode = ligne.substr(0, espace);
    requete.cible = ligne.substr(espace + 1, ligne.rfind(' ') - espace - 1);
    std::size_t longueur = 0;
    // `at` sits on the CRLF before each header line, so the line starts at at + 2 and runs to the
    // next CRLF or to the end of the head.
    for (std::size_t at = fin_ligne; at != std::string::npos && at < tete.size();) {
        auto suivant = tete.find("\r\n", at + 2);
        std::string l = tete.substr(at + 2, suivant == std::string::npos ? std::string::npos : suivant - at - 2);
        auto deux_points = l.find(':');
        if (deux_points != std::string::npos) {
            // Names are stored lower-cased for a_entete and entete to match; values keep their
            // case but lose leading spaces.
            std::string nom = minuscules(l.substr(0, deux_points));
            std::string valeur = l.substr(deux_points + 1);
            valeur.erase(0, valeur.find_first_not_of(' '));
            // With repeated Content-Length headers the last one wins, since each overwrites
            // `longueur`.
            if (nom == "content-length")
                longueur = std::stoul(valeur);
            requete.entetes.emplace_back(nom, valeur);
        }
        at = suivant;
    }
    // Reads until the head, its 4-byte terminator and the body are all in; a head ending at offset
    // 100 with Content-Length 5 needs 109 bytes. A connection closed earlier drops the request.
    while (lu.size() < fin_tete + 4 + longueur) {
        ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n <= 0)
            return false;
        lu.append(tampon, static_cast<std::size_t>(n));
    }
    // Bytes past the announced length stay out of corps but are kept in brute.
    requete.corps = lu.substr(fin_tete + 4, longueur);
    requete.brute = lu;
    return true;
}

}  // namespace

bool RequeteRecue::a_entete(const std::string& nom) const
{
    // The wanted name is lowered too, so a_entete("Content-Length") finds the stored
    // "content-length".
    return std::any_of(entetes.begin(), entetes.end(), [&](const auto& e) { return e.first == minuscules(nom); });
}

std::string RequeteRecue::entete(const std::string& nom) const
{
    // Gives the first match in arrival order; an absent header and one sent empty both give an
    // empty string.
    for (const auto& [n, v] : entetes)
        if (n == minuscules(nom))
            return v;
    return {};
}

std::string reponse_http(int statut, const std::string& corps, const std::string& type)
{
    // Content-Length is the byte size of corps, and Connection: close matches the server closing
    // after every answer.
    return "HTTP/1.1 " + std::to_string(statut) + " Essai\r\nContent-Type: " + type
           + "\r\nContent-Length: " + std::to_string(corps.size()) + "\r\nConnection: close\r\n\r\n" + corps;
}

int ecouter(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a test bind a port that an earlier test left in TIME_WAIT.
    int oui = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
    auto adresse = boucle(port);
    // A bind or listen failure closes the socket and throws; on success up to 64 connections can
    // queue before anything accepts them.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("port " + std::to_string(port) + " busy");
    }
    return fd;
}

// fil_ is declared after ecoute_ and gestionnaire_, so both are built before the thread starts
// running servir().
ServeurEssai::ServeurEssai(std::uint16_t port, Gestionnaire gestionnaire)
    : ecoute_(ecouter(port)), gestionnaire_(std::move(gestionnaire)), fil_([this] { servir(); })
{
}

ServeurEssai::~ServeurEssai()
{
    // The loop sees the flag within one 50 ms poll, or once the connection in hand is served; join
    // comes before close so servir never polls a closed descriptor.
    fin_ = true;
    fil_.join();
    ::close(ecoute_);
}

std::vector<RequeteRecue> ServeurEssai::requetes()
{
    std::lock_guard verrou(mutex_);
    // Returns a copy taken under the lock, so the caller can inspect it while the thread keeps
    // appending.
    return requetes_;
}

std::size_t ServeurEssai::nombre()
{
    std::lock_guard verrou(mutex_);
    return requetes_.size();
}

void ServeurEssai::servir()
{
    while (!fin_) {
        pollfd attente{ecoute_, POLLIN, 0};
        if (::poll(&attente, 1, 50) <= 0)
            continue;
        // Connections are handled one after another on this thread, so a slow handler holds up the
        // next client.
        int client = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        traiter(client);
        ::close(client);
    }
}

void ServeurEssai::traiter(int client)
{
    RequeteRecue requete;
    if (!lire_requete(client, requete))
        return;
    {
        std::lock_guard verrou(mutex_);
        // The request is recorded before the handler runs; requests that cannot be read whole are
        // neither recorded nor answered.
        requetes_.push_back(requete);
    }
    ecrire_tout(client, gestionnaire_(requete));
}

std::string relayer(const RequeteRecue& requete, std::uint16_t port)
{
    // Headers keep their recorded lower-case names; host and connection are dropped so the ones
    // appended at the end are the only ones, while a recorded content-length still fits the
    // unchanged body.
    std::string texte = requete.methode + " " + requete.cible + " HTTP/1.1\r\n";
    for (const auto& [nom, valeur] : requete.entetes) {
        if (nom == "host" || nom == "connection")
            continue;
        texte += nom + ": " + valeur + "\r\n";
    }
    texte += "host: 127.0.0.1:" + std::to_string(port) + "\r\nconnection: close\r\n\r\n" + requete.corps;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto adresse = boucle(port);
    std::string reponse;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
        ecrire_tout(fd, texte);
        char tampon[8192];
        ssize_t n;
        // Reads to end of stream, which the other side gives after answering a connection: close
        // request; a failed connect returns an empty string.
        while ((n = ::recv(fd, tampon, sizeof tampon, 0)) > 0)
            reponse.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reponse;
}

}  // namespace orvane::medias::essai
