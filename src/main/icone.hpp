#pragma once
// The default window icon, drawn when the program starts: 32 by 32, RGBA.

#include "cadre/context.hpp"

namespace orvane::bureau {

cadre::Icon icone_par_defaut();

}  // namespace orvane::bureau
