/*
 * Builds the icon's RGBA buffer pixel by pixel from two distance tests on each pixel's centre.
 */
#include "main/icone.hpp"

#include <cmath>

namespace orvane::bureau {

// A dark rounded square, the application's background colour, holding a
// light ring.
cadre::Icon icone_par_defaut()
{
    constexpr int taille = 32;
    cadre::Icon icone{taille, taille, std::vector<std::uint8_t>(taille * taille * 4)};
    for (int y = 0; y < taille; ++y) {
        for (int x = 0; x < taille; ++x) {
            // Offsets from the image centre: x = 0 gives cx = -15.5, x = 31 gives 15.5.
            double cx = x + 0.5 - taille / 2.0, cy = y + 0.5 - taille / 2.0;
            // Distance outside a 20 by 20 inner square. For corner pixel (0,0) that is hypot(5.5,
            // 5.5) ≈ 7.78.
            double coin = std::hypot(std::max(std::abs(cx) - 10.0, 0.0), std::max(std::abs(cy) - 10.0, 0.0));
            double rayon = std::hypot(cx, cy);
            std::uint8_t* p = &icone.rgba[(y * taille + x) * 4];
            // Pixels beyond 6 keep the buffer's zeros, fully transparent; this rounds off the
            // corners.
            if (coin > 6.0)
                continue;
            // Pixels between radii 7 and 11 form the ring. The centre pixel (16,16), at radius ≈
            // 0.71, gets the dark fill.
            bool anneau = rayon > 7.0 && rayon < 11.0;
            p[0] = anneau ? 240 : 21;
            p[1] = anneau ? 160 : 28;
            p[2] = anneau ? 64 : 38;
            p[3] = 255;
        }
    }
    return icone;
}

}  // namespace orvane::bureau
