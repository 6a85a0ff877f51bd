#include "support/public_texts.hpp"

#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/public.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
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

// The words of the user's folder names choose nothing: a failure in a folder
// named with a word of the table reads as the same failure in a plain one.
TEST(MessagePublic, FollowsTheFailureNotTheWordsOfItsPath)
{
    namespace fs = std::filesystem;
    const char* const folders[] = {"applications-du-jour",
                                   "Mon espace",
                                   "disk space",
                                   "destination",
                                   "Permissions",
                                   "Accès",
                                   "autorisé",
                                   "format",
                                   "HEIC",
                                   "HDR",
                                   "dimensions",
                                   "pixels",
                                   "profondeur",
                                   "annulé",
                                   "Mises à jour",
                                   "a ': 'quote"};
    struct Failure {
        const char* what;
        std::function<std::string(const fs::path&)> text;
        std::string expected;
    };
    const Failure failures[] = {
        {"unreadable file",
         [](const fs::path& f) -> std::string { return orvane::OsError(EACCES, f / "photo.jpg").what(); }, kFolderText},
        {"missing file",
         [](const fs::path& f) -> std::string { return orvane::OsError(ENOENT, f / "photo.jpg").what(); },
         kGeneralText},
        {"full disk",
         [](const fs::path& f) -> std::string {
             return orvane::OsError(ENOSPC, f / "orvane-variantes-0a/001-photo/x.png").what();
         },
         kSpaceText},
        {"folder not made",
         [](const fs::path& f) -> std::string {
             return orvane::OsError(fs::filesystem_error("mkdir", f, std::error_code(EROFS, std::generic_category())))
                 .what();
         },
         kGeneralText},
        {"program gone", [](const fs::path& f) -> std::string { return orvane::OsError(ENOENT, f / "ffmpeg").what(); },
         kGeneralText},
        // An entry of a held folder is named by the engine, without blanks.
        {"failing child, its held paths quoted",
         [](const fs::path& f) -> std::string {
             std::string entry = f.filename().string();
             std::replace(entry.begin(), entry.end(), ' ', '_');
             return orvane::marking_no_room("FFmpeg/ffprobe : /proc/self/fd/7/" + entry
                                            + ": Invalid data found when processing input\n"
                                              "Error opening input file /proc/self/fd/12.");
         },
         kGeneralText},
    };
    for (const auto& failure : failures) {
        EXPECT_EQ(orvane::message_public(failure.text("/home/u/photos")), failure.expected) << failure.what;
        for (const char* folder : folders) {
            const std::string internal = failure.text(fs::path("/home/u") / folder);
            EXPECT_EQ(orvane::message_public(internal), failure.expected) << failure.what << ": " << internal;
        }
    }
    // The internal text keeps its path.
    EXPECT_EQ(std::string(orvane::OsError(EACCES, "/home/u/Mon espace/photo.jpg").what()),
              "[Errno 13] Permission denied: '/home/u/Mon espace/photo.jpg'");
}

}  // namespace
