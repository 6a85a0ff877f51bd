#pragma once
// Answers one page call exactly once, from any thread; the answer itself is
// written on the main thread, which owns the web views.

#include "cadre/json.hpp"

#include <atomic>
#include <string>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace orvane::cadre {

class Responder {
public:
    Responder(WebKitURISchemeRequest* request, std::string origin, std::string command);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void answer(int status, const Json& body);

private:
    WebKitURISchemeRequest* request_;
    std::string origin_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

// Writes a finished answer to a scheme request and releases it; main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& origin,
                           const std::string& body);

}  // namespace orvane::cadre
