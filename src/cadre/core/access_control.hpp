#pragma once
// Which page may call which command: permission manifests, the capabilities
// that grant their permissions, and the tables they resolve into. The check
// runs for every page call before any command code.

#include "cadre/result.hpp"
#include "cadre/url.hpp"
#include "cadre/url_pattern.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cadre {

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Manifest {
    std::string name;
    std::vector<Permission> permissions;
};

struct Capability {
    std::vector<std::string> windows;   // glob patterns of window labels
    std::vector<std::string> webviews;  // glob patterns of web-view labels
    bool local = false;                 // the application's own pages
    std::vector<std::string> remote;    // address patterns of other pages
    std::vector<std::string> permissions;
};

struct Grant {
    bool local = false;
    std::optional<UrlPattern> remote;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct Caller {
    std::string_view command;
    std::string_view window;
    std::string_view webview;
    const Url* page = nullptr;  // none when the caller's address is unknown
};

class AccessControl {
public:
    // Fails on a permission that no manifest holds or a pattern that does not parse.
    static Result<AccessControl> resolve(Url frontend, const std::vector<Manifest>& manifests,
                                         const std::vector<Capability>& capabilities);

    bool admits(const Caller& caller) const;
    // Same scheme, host and port as the front-end address.
    bool is_local(const Url& page) const;

    const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<Grant>, std::less<>>& denied() const { return denied_; }

private:
    bool any_matches(const std::vector<Grant>& grants, const Caller& caller) const;

    Url frontend_;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
    std::map<std::string, std::vector<Grant>, std::less<>> denied_;
};

std::string refusal_text(std::string_view command);

}  // namespace orvane::cadre
