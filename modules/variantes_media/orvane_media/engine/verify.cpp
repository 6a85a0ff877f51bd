/*
 * Picks export verification and visual sampling by the source's kind. "image" goes to the image
 * checks, which need only the paths and the recipe. Any other kind goes to the video checks, which
 * also take the engine, the job and the preview flag.
 */
#include "orvane_media/engine/verify.hpp"

#include "orvane_media/engine/image_check.hpp"
#include "orvane_media/engine/video_check.hpp"

namespace orvane {

Json verify(const Engine& engine, const std::filesystem::path& output, const Json& info, const Recipe& recipe,
            Batch& job, bool preview)
{
    if (info.at("kind") == "image")
        return verify_image_export(output, recipe);
    return verify_video_export(engine, output, info, recipe, job, preview);
}

Json visual_sample(const Engine& engine, const std::filesystem::path& source, const std::filesystem::path& output,
                   const Json& info, const Recipe& recipe, Batch& job, bool preview)
{
    if (info.at("kind") == "image")
        return image_visual_sample(source, output);
    return video_visual_sample(engine, source, output, info, recipe, job, preview);
}

}  // namespace orvane
