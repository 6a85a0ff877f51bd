/*
 * Resolves capabilities into per-command tables of grants and checks each caller against them.
 * resolve turns each capability into grants: one for local pages if it asks for them and one per
 * remote pattern, each carrying the capability's window and web-view patterns. These grants are
 * appended under every command that the capability's permissions allow or deny. admits lets a
 * matching deny win over any allow, and refuses any command with no matching allow.
 */
#include "cadre/access_control.hpp"

#include <fnmatch.h>

namespace orvane::cadre {
namespace {

bool label_matches(const std::vector<std::string>& patterns, std::string_view label)
{
    std::string text(label);
    // fnmatch is called without flags, so "*" also matches "/"; for example, "main-*" matches
    // "main-1". An empty pattern list matches nothing.
    for (const auto& p : patterns)
        if (fnmatch(p.c_str(), text.c_str(), 0) == 0)
            return true;
    return false;
}

const Permission* find_permission(const std::vector<Manifest>& manifests, const std::string& id)
{
    // The first permission with the identifier wins, in manifest order.
    for (const auto& m : manifests)
        for (const auto& p : m.permissions)
            if (p.identifier == id)
                return &p;
    return nullptr;
}

}  // namespace

std::string refusal_text(std::string_view command)
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

Result<AccessControl> AccessControl::resolve(Url frontend, const std::vector<Manifest>& manifests,
                                             const std::vector<Capability>& capabilities)
{
    AccessControl acl;
    acl.frontend_ = std::move(frontend);
    for (const auto& capability : capabilities) {
        std::vector<Grant> grants;
        if (capability.local)
            grants.push_back({true, std::nullopt, capability.windows, capability.webviews});
        for (const auto& text : capability.remote) {
            auto pattern = UrlPattern::parse(text);
            if (!pattern)
                return failure(pattern.error());
            grants.push_back({false, std::move(pattern).value(), capability.windows, capability.webviews});
        }
        for (const auto& id : capability.permissions) {
            const Permission* permission = find_permission(manifests, id);
            if (!permission)
                return failure("unknown permission '" + id + "'");
            for (const auto& command : permission->allow)
                acl.allowed_[command].insert(acl.allowed_[command].end(), grants.begin(), grants.end());
            for (const auto& command : permission->deny)
                acl.denied_[command].insert(acl.denied_[command].end(), grants.begin(), grants.end());
        }
    }
    return acl;
}

bool AccessControl::is_local(const Url& page) const
{
    return page.scheme == frontend_.scheme && page.host == frontend_.host && page.port == frontend_.port;
}

bool AccessControl::any_matches(const std::vector<Grant>& grants, const Caller& caller) const
{
    // A caller with no known page matches neither local nor remote grants.
    bool local = caller.page && is_local(*caller.page);
    for (const auto& grant : grants) {
        // Remote patterns are tried only for non-local pages, so a remote pattern that happens to
        // match the front-end grants nothing.
        bool context = grant.local ? local : (caller.page && !local && grant.remote->matches(*caller.page));
        if (!context)
            continue;
        // Matching either the web-view label or the window label is enough.
        if (label_matches(grant.webviews, caller.webview) || label_matches(grant.windows, caller.window))
            return true;
    }
    return false;
}

bool AccessControl::admits(const Caller& caller) const
{
    // Deny is checked first, so a matching deny wins over any matching allow.
    if (auto denied = denied_.find(caller.command); denied != denied_.end() && any_matches(denied->second, caller))
        return false;
    auto allowed = allowed_.find(caller.command);
    // A command absent from the allow table is refused.
    return allowed != allowed_.end() && any_matches(allowed->second, caller);
}

}  // namespace orvane::cadre
