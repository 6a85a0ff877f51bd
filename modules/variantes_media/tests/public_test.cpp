#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

namespace {

const char* const kUpdate = "Mets l’application Orvane à jour pour utiliser Studio.";
const char* const kSpace = "L’espace disque est insuffisant. Choisis un autre dossier ou libère de la place.";
const char* const kFolder = "Ce dossier n’est pas accessible. Choisis un autre dossier.";
const char* const kFormat = "Ce format ou ces dimensions ne sont pas pris en charge. Essaie un autre fichier.";
const char* const kCancelled = "L’action a été annulée. Les résultats prêts sont conservés.";
const char* const kGeneral = "Ce fichier n’a pas pu être préparé. Vérifie la source et réessaie.";

TEST(MessagePublic, ChoosesByKeywordInOrder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Réglages Studio invalides. Mets l’application à jour.", kUpdate},
        {"Réglage ou format de cadrage inconnu.", kFormat},
        {"Impossible de lire les informations du média.", kFormat},
        {"Activer au moins une transformation applicable à cette source.", kFormat},
        {"Image trop grande (> 40 Mpx) ou animée ; utiliser une image fixe plus petite.", kGeneral},
        {"Limite locale : vidéo ≤ 1 h, ≤ 60 i/s et ≤ 8,4 Mpx. Réduire la source.", kGeneral},
        {"Annulé.", kCancelled},
        {"Choisir un chemin absolu pour le dossier de destination.", kFolder},
        {"[Errno 13] Permission denied: '/root/x'", kFolder},
        {"Espace disque insuffisant selon l'estimation prudente. Réduire le lot ou choisir un autre dossier.", kSpace},
        {"annulé pendant le format", kFormat},
        {"ACCÈS refusé", kFolder},
        {"not enough DISK free space", kSpace},
        {"disk\nspace", kGeneral},
        {"application\nmise à jour", kGeneral},
        {"Requête JSON trop grande ou vide.", kGeneral},
        {"", kGeneral},
        {"HEIC", kFormat},
    };
    for (const auto& [internal, expected] : cases)
        EXPECT_EQ(orvane::message_public(internal), expected) << internal;
}

}  // namespace
