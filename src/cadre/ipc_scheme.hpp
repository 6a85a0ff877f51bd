#pragma once
// The native end of page calls: the secure "ipc" scheme of the web context.
// A page posts to ipc://localhost/COMMAND?frame=KEY with the JSON arguments.
// Only the main frame's page IPC object knows the key, so a call from any
// other frame is refused like a call that the access check refuses; the
// calling frame's Origin header, which a page cannot forge, and the calling
// web view's label decide the access check.

#include "cadre/result.hpp"

#include <memory>

namespace orvane::cadre {

class AppCore;

// Also registers the context's trusted certificates.
Result<void> register_ipc_scheme(const std::shared_ptr<AppCore>& core);

}  // namespace orvane::cadre
