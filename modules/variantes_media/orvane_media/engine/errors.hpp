#pragma once
// The engine's error kinds. A MediaError carries a French text meant for the
// user; the routes turn every failure into one of the public texts.

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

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
