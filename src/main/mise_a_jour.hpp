#pragma once
// The update task, spawned once per start after the main window is built.

#include "cadre/app.hpp"

namespace orvane::bureau {

void verifier_mise_a_jour(cadre::AppHandle app);

}  // namespace orvane::bureau
