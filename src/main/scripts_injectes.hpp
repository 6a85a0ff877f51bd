#pragma once
// The two scripts that the main window runs at the start of every document
// of its main frame, in this order, after the framework's page script.

namespace orvane::bureau {

// Tells the hosted page that it runs inside the desktop program.
inline constexpr const char* SCRIPT_BUREAU = "window.orvaneBureau = true;";

// The page's bridge object, window.orvaneMedias; built from pont_medias.js.
extern const char* const SCRIPT_PONT_MEDIAS;

}  // namespace orvane::bureau
