/*
 * Finds the home folder from HOME or the password database, and replaces a leading tilde in a path
 * with it.
 */
#include "orvane_media/engine/system/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orvane {

std::string home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    throw std::runtime_error("Could not determine home directory.");
}

std::optional<std::string> expand_user(const std::string& text)
{
    // The empty text and any text not starting with "~" come back unchanged.
    if (text.empty() || text[0] != '~')
        return text;
    auto slash = text.find('/');
    // The name runs up to the first slash: "~bob/x" gives "bob", while "~" and "~/x" give an empty
    // name, which means the current user.
    std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        try {
            home = home_folder();
        } catch (const std::runtime_error&) {
            // Here an unknown home gives nullopt rather than an exception.
            return std::nullopt;
        }
    } else {
        const passwd* entry = getpwnam(user.c_str());
        if (!entry || !entry->pw_dir)
            return std::nullopt;
        home = entry->pw_dir;
    }
    // The slash and the rest are kept: "~/a" becomes home + "/a".
    return slash == std::string::npos ? home : home + text.substr(slash);
}

}  // namespace orvane
