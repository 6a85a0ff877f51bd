// The Studio settings object of a job request, read as JSON, through the
// internal settings record; and any mapping through Settings itself. Either
// refuses with MediaError or gives settings within their bounds, whose JSON
// form reads back as the same settings.
#include "orvane_media/engine/job/settings.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/json.hpp"
#include "orvane_media/public.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const orvane::Settings& settings)
{
    if (settings.count() < 1 || settings.count() > 100 || settings.seed() < 0)
        std::abort();
    if (orvane::Settings::from_dict(settings.to_json()).to_json() != settings.to_json())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::Json body;
    try {
        body = orvane::parse_json({reinterpret_cast<const char*>(data), size});
    } catch (const orvane::JsonError&) {
        return 0;
    }
    static const std::array<unsigned char, 32> key{1, 2, 3};
    try {
        check(orvane::reglages_internes(body, key));
    } catch (const orvane::MediaError&) {
    }
    try {
        check(orvane::Settings::from_dict(body));
    } catch (const orvane::MediaError&) {
    }
    return 0;
}
