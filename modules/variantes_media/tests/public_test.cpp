#include "support/public_texts.hpp"

#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane::test;

TEST(MessagePublic, ChoosesByKeywordInOrder)
{
    const std::pair<const char*, std::string> cases[] = {
        {"Réglages Studio invalides. Mets l’application à jour.", kUpdateText},
        {"Réglage ou format de cadrage inconnu.", kFormatText},
        {"Impossible de lire les informations du média.", kFormatText},
        {"Activer au moins une transformation applicable à cette source.", kFormatText},
        {"Image trop grande (> 40 Mpx) ou animée ; utiliser une image fixe plus petite.", kGeneralText},
        {"Limite locale : vidéo ≤ 1 h, ≤ 60 i/s et ≤ 8,4 Mpx. Réduire la source.", kGeneralText},
        {"Annulé.", kCancelledText},
        {"Choisir un chemin absolu pour le dossier de destination.", kFolderText},
        {"[Errno 13] Permission denied: '/root/x'", kFolderText},
        {"Espace disque insuffisant selon l'estimation prudente. Réduire le lot ou choisir un autre dossier.",
         kSpaceText},
        {"annulé pendant le format", kFormatText},
        {"ACCÈS refusé", kFolderText},
        {"not enough DISK free space", kSpaceText},
        {"disk\nspace", kGeneralText},
        {"application\nmise à jour", kGeneralText},
        {"Requête JSON trop grande ou vide.", kGeneralText},
        {"", kGeneralText},
        {"HEIC", kFormatText},
    };
    for (const auto& [internal, expected] : cases)
        EXPECT_EQ(orvane::message_public(internal), expected) << internal;
}

}  // namespace
