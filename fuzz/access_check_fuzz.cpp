// The access check of a page call. Input lines: a remote address pattern of
// a capability, the calling page's address, the command, the window label
// and the web-view label. Addresses read back from their serialization as
// themselves, and no call passes for a command that no permission allows or
// that a matching permission denies.
#include "cadre/access_control.hpp"
#include "cadre/url.hpp"
#include "cadre/url_pattern.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace orvane::cadre {
namespace {

std::array<std::string_view, 5> fields_of(std::string_view input)
{
    std::array<std::string_view, 5> fields{};
    for (auto& field : fields) {
        auto end = input.find('\n');
        field = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    return fields;
}

void check_serialization(const Url& url)
{
    std::string text = url.serialize();
    auto again = parse_url(text);
    if (!again || again.value().serialize() != text || again.value().origin() != url.origin())
        std::abort();
}

}  // namespace
}  // namespace orvane::cadre

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvane::cadre;
    auto [pattern, page_text, command, window, webview] = fields_of({reinterpret_cast<const char*>(data), size});

    auto page = parse_url(page_text);
    if (page)
        check_serialization(page.value());

    static const std::vector<Manifest> manifests{
        {"core", {{"core:default", {"ouvrir", "lire"}, {"effacer"}}, {"core:effacer", {"effacer"}, {}}}},
    };
    std::vector<Capability> capabilities{
        {{"main"}, {}, true, {}, {"core:default"}},
        {{"ma*", "[!m]*"}, {"vue-?"}, false, {std::string(pattern)}, {"core:default", "core:effacer"}},
    };
    auto frontend = parse_url("https://studio.orvane.app");
    auto acl = AccessControl::resolve(frontend.value(), manifests, capabilities);
    if (!acl) {
        if (UrlPattern::parse(pattern))
            std::abort();
        return 0;
    }
    Caller caller{command, window, webview, page ? &page.value() : nullptr};
    bool admitted = acl.value().admits(caller);
    if (admitted && (!page || (command != "ouvrir" && command != "lire")))
        std::abort();
    return 0;
}
