#pragma once
// The desktop program's entry and the hook on the end of its life.

#include "cadre/app.hpp"

namespace orvane::bureau {

// Assembles the application and hands the main thread to its loop.
[[noreturn]] void lancer_application();

// The run callback: at the exit event, the media engine is stopped.
void sur_evenement(const cadre::AppHandle& app, cadre::RunEvent event);

}  // namespace orvane::bureau
