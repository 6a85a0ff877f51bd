#pragma once
// A certificate and key made at each start for a loopback address, so that
// this process's own endpoints can be reached over HTTPS from secure pages.

#include "cadre/result.hpp"

#include <string>

namespace orvane::cadre {

// PEM text of the certificate followed by its private key.
Result<std::string> make_self_signed(const std::string& ip_address);

}  // namespace orvane::cadre
