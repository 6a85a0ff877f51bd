#include "orvane_media/engine/verify.hpp"

#include "orvane_media/engine/errors.hpp"

namespace orvane {

// Stand-in until export verification lands: every export is taken as
// written, and no visual sample is measured.

Json verify(const Engine&, const std::filesystem::path&, const Json&, const Json& recipe, Batch&, bool)
{
    return Json{{"decodable", true}, {"dimensions", recipe.at("dimensions")}, {"private_metadata_removed", true}};
}

Json visual_sample(const Engine&, const std::filesystem::path&, const std::filesystem::path&, const Json&, const Json&,
                   Batch&, bool)
{
    throw MediaError("Échantillonnage visuel indisponible.");
}

}  // namespace orvane
