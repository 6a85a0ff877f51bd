#pragma once
// The desktop program's entry and the hook on the end of its life.

#include "cadre/app.hpp"
#include "cadre/dialog.hpp"

#include <memory>

namespace orvane::bureau {

// Assembles the application and hands the main thread to its loop; the
// pickers and message dialogs are `dialogues`.
[[noreturn]] void lancer_application(std::unique_ptr<cadre::NativeDialogs> dialogues);

// The run callback: at the exit event, the media engine is stopped.
void sur_evenement(const cadre::AppHandle& app, cadre::RunEvent event);

}  // namespace orvane::bureau
