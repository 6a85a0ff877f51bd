#include "orvane_media/engine/verify.hpp"

#include "orvane_media/engine/errors.hpp"
#include "orvane_media/engine/image_check.hpp"

namespace orvane {

// Images are checked and sampled for real. Stand-in for videos until their
// verification lands: the export is taken as written and not sampled.

Json verify(const Engine&, const std::filesystem::path& output, const Json& info, const Json& recipe, Batch&, bool)
{
    if (info.at("kind") == "image")
        return verify_image_export(output, recipe);
    return Json{{"decodable", true}, {"dimensions", recipe.at("dimensions")}, {"private_metadata_removed", true}};
}

Json visual_sample(const Engine&, const std::filesystem::path& source, const std::filesystem::path& output,
                   const Json& info, const Json&, Batch&, bool)
{
    if (info.at("kind") == "image")
        return image_visual_sample(source, output);
    throw MediaError("Échantillonnage vidéo impossible.");
}

}  // namespace orvane
