#pragma once
// A recipe with every change off, as recipe() writes one: the neutral values
// are integers, so filter texts print them without a point.

#include "orvane_media/json.hpp"

#include <cstdint>

namespace orvane::test {

inline Json neutral_recipe(int width, int height, std::uint64_t seed)
{
    return Json{{"version", 1},
                {"seed", seed},
                {"zoom", 1},
                {"x", 0.5},
                {"y", 0.5},
                {"brightness", 0},
                {"contrast", 1},
                {"saturation", 1},
                {"grain", 0},
                {"mirror", false},
                {"speed", 1},
                {"pitch", 1},
                {"layout", "original"},
                {"fit", "pad"},
                {"dimensions", {width, height}}};
}

}  // namespace orvane::test
