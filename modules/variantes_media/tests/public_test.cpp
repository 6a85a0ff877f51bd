#include "support/public_texts.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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

// A write that found no room reads as a full disk, whatever else its text
// names; other system errors keep their own reading.
TEST(MessagePublic, AWriteWithoutRoomReadsAsAFullDisk)
{
    namespace fs = std::filesystem;
    const fs::path render = "/media/format/.processing-a/render.mp4";
    const std::string encoder_full =
        "FFmpeg/ffprobe : av_interleaved_write_frame(): No space left on device\n"
        "Error writing trailer of /media/format/.processing-a/render.mp4: No space left on device\n";
    const std::pair<std::string, std::string> cases[] = {
        {orvane::OsError(ENOSPC, "/dest/manifest.writing").what(), kSpaceText},
        {orvane::OsError(EDQUOT, "/dest/001-photo/variante-002.jpg").what(), kSpaceText},
        {orvane::OsError(ENOSPC, render).what(), kSpaceText},
        {orvane::OsError(fs::filesystem_error("mkdir", "/dest", std::error_code(ENOSPC, std::generic_category())))
             .what(),
         kSpaceText},
        {orvane::OsError(EACCES, "/dest").what(), kFolderText},
        {orvane::OsError(EIO, "/dest/x").what(), kGeneralText},
        {orvane::marking_no_room(encoder_full), kSpaceText},
        {orvane::marking_no_room("FFmpeg/ffprobe : Error writing trailer: Disk quota exceeded"), kSpaceText},
        {orvane::marking_no_room("FFmpeg/ffprobe : Invalid data found when processing input"), kGeneralText},
        {orvane::marking_no_room("FFmpeg/ffprobe : Could not find tag for codec in stream, codec not currently "
                                 "supported in container: format"),
         kFormatText},
        {orvane::marking_no_room("FFmpeg/ffprobe : "), kGeneralText},
    };
    for (const auto& [internal, expected] : cases)
        EXPECT_EQ(orvane::message_public(internal), expected) << internal;

    // The system's own description and the path stay in the text, once.
    const std::string text = orvane::OsError(ENOSPC, "/dest/x").what();
    EXPECT_EQ(text, "Espace disque insuffisant : [Errno 28] No space left on device: '/dest/x'");
    EXPECT_EQ(orvane::marking_no_room(text), text);
    EXPECT_EQ(orvane::marking_no_room("Invalid data"), "Invalid data");
}

}  // namespace
