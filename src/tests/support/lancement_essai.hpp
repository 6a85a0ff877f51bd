#pragma once
// The end of a desktop test program's main: like the shipped program, it
// gives the reason on the error output and 101 when the application cannot
// be built.

#include "cadre/app.hpp"

namespace orvane::essai {

// Builds the application on `contexte` and hands the main thread to its loop.
int lancer(cadre::Builder& builder, cadre::Context contexte, cadre::RunCallback sur_evenement);

}  // namespace orvane::essai
