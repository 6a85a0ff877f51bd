/*
 * Routes the checks of an export by the kind in the source record: an image goes to the image
 * checks, which get only the path text of the held files, and any other kind goes to the video
 * checks, which also get the engine, the job and the preview flag.
 */
#include "orvane_media/engine/job/verify.hpp"

#include "orvane_media/engine/job/image_check.hpp"
#include "orvane_media/engine/job/video_check.hpp"
#include "orvane_media/engine/system/held_path.hpp"

namespace orvane {

Json verify(const Engine& engine, const HeldPath& exported, const Json& info, const Recipe& recipe, Batch& job,
            bool preview)
{
    if (info.at("kind") == "image")
        return verify_image_export(exported.text(), recipe);
    return verify_video_export(engine, exported, info, recipe, job, preview);
}

Json visual_sample(const Engine& engine, const HeldPath& source, const HeldPath& exported, const Json& info,
                   const Recipe& recipe, Batch& job, bool preview)
{
    if (info.at("kind") == "image")
        return image_visual_sample(source.text(), exported.text());
    return video_visual_sample(engine, source, exported, info, recipe, job, preview);
}

}  // namespace orvane
