#pragma once
// A MediaServer inside the test process, on the shared engine: each request
// goes over a connected socket pair to the server's own connection code on a
// thread of its own, and the answer comes back as the engine sent it.

#include "support/http_client.hpp"

#include "orvane_media/server/server.hpp"

#include <memory>
#include <string>

namespace orvane::test {

class ServerHarness {
public:
    ServerHarness();
    ~ServerHarness();
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;

    MediaServer& server() { return *server_; }
    const std::shared_ptr<MediaServer>& shared_server() const { return server_; }

    // Sends `request` as it is and reads the answer until the server closes.
    Response send(const std::string& request);
    // With the Host the server accepts, the token and a Content-Length.
    Response get(const std::string& target);
    Response post(const std::string& target, const std::string& body);
    Response put(const std::string& target, const std::string& body);
    std::string token_header() const;

private:
    std::shared_ptr<MediaServer> server_;
};

}  // namespace orvane::test
