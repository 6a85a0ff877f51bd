#pragma once
// The bodies of refused requests, exactly as the engine writes them.

#include <string>

namespace orvane::test {

inline const std::string kHostRequired = R"({"error": "Hôte local requis."})";
inline const std::string kForeignOrigin = R"({"error": "Origine externe refusée."})";
inline const std::string kBadSession = R"({"error": "Session locale invalide. Recharger la page."})";
inline const std::string kNotFound = R"({"error": "Résultat introuvable."})";
inline const std::string kUnknownRoute = R"({"error": "Route inconnue."})";
inline const std::string kGeneral = R"({"error": "Ce fichier n’a pas pu être préparé. Vérifie la source et réessaie."})";

}  // namespace orvane::test
