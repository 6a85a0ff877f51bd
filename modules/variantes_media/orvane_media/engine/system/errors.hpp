#pragma once
// The engine's error kinds. A MediaError carries a French text meant for the
// user; the routes turn every failure into one of the public texts.

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& text) : std::runtime_error(text) {}
};

// A job's stop was requested; every handler inside a job lets it through first.
class Cancelled : public MediaError {
public:
    Cancelled() : MediaError("Annulé.") {}
};

// Leads the text of a write that found no room on its file system: the
// system's own description names no public-text keyword.
inline constexpr std::string_view kNoRoom = "Espace disque insuffisant : ";

// `text` led by kNoRoom when it carries the system's description of ENOSPC
// or EDQUOT, as FFmpeg's error output does; as it is otherwise.
std::string marking_no_room(std::string text);

// `text` without the paths that it quotes: an OsError's path, and the held
// paths that a child's error output repeats. The words of a folder's name
// say nothing of the failure, and must not choose its public text.
std::string without_paths(std::string_view text);

// A failure of the operating system: its description and the path concerned,
// so that the public-text keywords ("permission", "espace") apply to it.
class OsError : public std::runtime_error {
public:
    OsError(int code, const std::filesystem::path& path);
    explicit OsError(const std::filesystem::filesystem_error& e);
    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace orvane
