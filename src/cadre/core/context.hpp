#pragma once
// Everything the application is built from, fixed when the program is
// built: identity, front-end address, plug-in settings, icon, access data.

#include "cadre/access_control.hpp"
#include "cadre/json.hpp"
#include "cadre/semver.hpp"
#include "cadre/url.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvane::cadre {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// A certificate that the web views accept for one host (test builds only).
struct TrustedCertificate {
    std::string host;
    std::filesystem::path pem;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    Url frontend_url;
    std::vector<std::string> icons;
    std::vector<std::string> external_bins;
    Json plugins = Json::object();
    PackageInfo package;
    Icon default_icon;
    std::map<std::string, std::string> assets;
    AccessControl access;
    std::vector<TrustedCertificate> trusted_certificates;
};

}  // namespace orvane::cadre
