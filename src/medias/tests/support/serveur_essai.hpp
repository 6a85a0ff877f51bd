#pragma once
// A small HTTP server on 127.0.0.1 that stands in for the engine: one
// request per connection, answered by the test's handler, every request kept.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::medias::essai {

struct RequeteRecue {
    std::string methode;
    std::string cible;
    std::vector<std::pair<std::string, std::string>> entetes;  // names in lower case
    std::string corps;
    std::string brute;  // the request as it came

    bool a_entete(const std::string& nom) const;
    std::string entete(const std::string& nom) const;
};

// The whole answer, status line included.
using Gestionnaire = std::function<std::string(const RequeteRecue&)>;

std::string reponse_http(int statut, const std::string& corps,
                         const std::string& type = "application/json; charset=utf-8");

class ServeurEssai {
public:
    ServeurEssai(std::uint16_t port, Gestionnaire gestionnaire);
    ~ServeurEssai();

    std::vector<RequeteRecue> requetes();
    std::size_t nombre();

private:
    void servir();
    void traiter(int client);

    int ecoute_;
    Gestionnaire gestionnaire_;
    std::mutex mutex_;
    std::vector<RequeteRecue> requetes_;
    std::atomic<bool> fin_{false};
    std::thread fil_;
};

// A listener that accepts and never answers.
int ecouter(std::uint16_t port);

// Sends `requete` to 127.0.0.1:`port` with its Host header rewritten for that
// port and the connection closed after the answer; gives the raw answer.
std::string relayer(const RequeteRecue& requete, std::uint16_t port);

}  // namespace orvane::medias::essai
