#include "main/mise_a_jour.hpp"

namespace orvane::bureau {

// Nothing is checked yet: the update task comes with the updater.
void verifier_mise_a_jour(cadre::AppHandle) {}

}  // namespace orvane::bureau
