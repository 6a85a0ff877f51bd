#include "orvane_media/engine/image/vips_library.hpp"

#include <vips/vips8>

#include <mutex>
#include <stdexcept>

namespace orvane {

namespace {

// Each family's file, buffer and source loaders derive from these.
constexpr const char* kReachableLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp"};

void drop_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libvips' warnings and those of the decoders that it passes on ("error in
// tile 0 x 0", "tRNS: invalid", libjpeg's "Corrupt JPEG data: ...") go to no
// stream: the engine writes nothing per request, and what a file's faults
// mean for it is decided and told in its own texts. Criticals and errors
// stay GLib's: they tell of a fault in the program.
void silence_log()
{
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO
                                                  | G_LOG_LEVEL_DEBUG | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      drop_message, nullptr);
}

void block_other_loaders()
{
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* family : kReachableLoaders)
        vips_operation_block_set(family, FALSE);
}

}  // namespace

void ensure_vips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        silence_log();
        if (VIPS_INIT("orvane-media") != 0)
            throw std::runtime_error("libvips: " + std::string(vips_error_buffer()));
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        block_other_loaders();
    });
}

bool loaded_by(const vips::VImage& image, std::string_view family)
{
    const char* loader = nullptr;
    return vips_image_get_string(image.get_image(), VIPS_META_LOADER, &loader) == 0
           && std::string_view(loader).starts_with(family);
}

}  // namespace orvane
