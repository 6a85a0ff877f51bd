#pragma once
// The asset protocol on Linux: a loopback HTTPS endpoint of this process, on
// its own thread, so that <img>, <video> and fetch() all load files through
// it (WebKitGTK's media player reads only http and https, and a secure page
// may not fetch plain http). Its certificate is made at each start and
// trusted by this process's web views only. A secret made at each start
// leads every path, the Host header must name the endpoint, and only files
// inside the scope are served: 403 otherwise, 206 for ranges.

#include "cadre/asset_scope.hpp"
#include "cadre/result.hpp"

#include <cstdint>
#include <string>

namespace orvane::cadre {

class AssetServer {
public:
    Result<void> start(const AssetScope& scope);
    // "https://127.0.0.1:PORT/SECRET/", to which an encoded file path is appended.
    const std::string& base() const { return base_; }
    std::uint16_t port() const { return port_; }

private:
    std::string base_;
    std::uint16_t port_ = 0;
};

}  // namespace orvane::cadre
