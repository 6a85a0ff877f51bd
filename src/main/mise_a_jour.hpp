#pragma once
// The update task of each start, and the answer to its restart prompt.

#include "cadre/app.hpp"

#include <string>

namespace orvane::bureau {

// Checks once for a newer release, installs it and offers a restart. Runs
// as a task of the async runtime; every failure ends it without a word.
void verifier_mise_a_jour(cadre::AppHandle app);

// The prompt's answer: true restarts through the ordinary exit and does not
// return; false leaves the new version for the next start.
void confirmer_redemarrage(const cadre::AppHandle& app, bool confirmed);

// The prompt's text for the installed version.
std::string message_mise_a_jour(const std::string& version);

}  // namespace orvane::bureau
