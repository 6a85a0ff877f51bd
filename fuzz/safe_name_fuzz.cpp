// Folder names from source names: whatever the name, the result is non-empty
// valid UTF-8 of at most 70 code points, without "/" or NUL (it always follows
// a "NNN-" prefix, so "." and ".." stay harmless).
#include "orvane_media/engine/system/safe_name.hpp"
#include "orvane_media/text/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string name = orvane::safe_name({reinterpret_cast<const char*>(data), size});
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos
        || !orvane::valid_utf8(name) || orvane::code_point_count(name) > 70)
        std::abort();
    return 0;
}
