// The public text chosen for any internal text is always one of the six.
#include "orvane_media/public.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// The six texts, gathered from inputs that carry each keyword.
const std::set<std::string>& public_texts()
{
    static const std::set<std::string> texts = [] {
        std::set<std::string> all;
        for (const char* internal : {"", "application à jour", "espace", "destination", "format", "annulé"})
            all.insert(orvane::message_public(internal));
        return all;
    }();
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (public_texts().size() != 6)
        std::abort();
    if (!public_texts().contains(orvane::message_public({reinterpret_cast<const char*>(data), size})))
        std::abort();
    return 0;
}
