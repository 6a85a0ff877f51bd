/*
 * Starts libvips at most once per process under std::call_once, with its cache off. If that start
 * throws, the flag stays unset and the next call tries again.
 */
#include "orvane_media/engine/vips_library.hpp"

#include <vips/vips8>

#include <mutex>
#include <stdexcept>

namespace orvane {

namespace {

// Each family's file, buffer and source loaders derive from these.
constexpr const char* kReachableLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp"};

void block_other_loaders()
{
    // Blocks every loader derived from the base loader class, then unblocks only the JPEG, PNG and
    // WebP families.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* family : kReachableLoaders)
        vips_operation_block_set(family, FALSE);
}

}  // namespace

void ensure_vips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("orvane-media") != 0)
            throw std::runtime_error("libvips: " + std::string(vips_error_buffer()));
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        block_other_loaders();
    });
}

}  // namespace orvane
