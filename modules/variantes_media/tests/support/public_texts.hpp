/*
 * Each constant must match the engine's output byte for byte, accents and apostrophe characters
 * included, so a change of wording in the engine needs the same change here; the refusal bodies
 * wrap fixed texts or the public texts.
 */
#pragma once
// The engine's six public texts and the bodies of its refusals, exactly as it
// writes them.

#include <string>

namespace orvane::test {

inline const std::string kUpdateText = "Mets l’application Orvane à jour pour utiliser Studio.";
inline const std::string kSpaceText =
    "L’espace disque est insuffisant. Choisis un autre dossier ou libère de la place.";
inline const std::string kFolderText = "Ce dossier n’est pas accessible. Choisis un autre dossier.";
inline const std::string kFormatText =
    "Ce format ou ces dimensions ne sont pas pris en charge. Essaie un autre fichier.";
inline const std::string kCancelledText = "L’action a été annulée. Les résultats prêts sont conservés.";
inline const std::string kGeneralText = "Ce fichier n’a pas pu être préparé. Vérifie la source et réessaie.";

// An error answer's body, {"error": text}.
inline std::string error_answer(const std::string& text)
{
    // The text goes in with no JSON escaping, so it must hold no quote or backslash; the space
    // after the colon is part of the expected bytes: error_answer("Route inconnue.") is {"error":
    // "Route inconnue."}.
    return R"({"error": ")" + text + R"("})";
}

inline const std::string kHostRequired = error_answer("Hôte local requis.");
inline const std::string kForeignOrigin = error_answer("Origine externe refusée.");
inline const std::string kBadSession = error_answer("Session locale invalide. Recharger la page.");
inline const std::string kNotFound = error_answer("Résultat introuvable.");
inline const std::string kUnknownRoute = error_answer("Route inconnue.");
inline const std::string kGeneral = error_answer(kGeneralText);
inline const std::string kFormat = error_answer(kFormatText);
inline const std::string kUpdate = error_answer(kUpdateText);
inline const std::string kFolder = error_answer(kFolderText);

}  // namespace orvane::test
