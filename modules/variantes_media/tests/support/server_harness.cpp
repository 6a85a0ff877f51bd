/*
 * Builds a MediaServer over the process-wide shared engine and feeds each request through a Unix
 * socket pair to serve_connection on a fresh thread. The helpers build the request text with the
 * server's port, its token header and, for bodies, a Content-Length.
 */
#include "support/server_harness.hpp"

#include "support/shared_engine.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace orvane::test {

ServerHarness::ServerHarness()
{
    // The shared engine lives as long as the test program.
    std::shared_ptr<const Engine> engine(&orvane::test::shared_engine(), [](const Engine*) {});
    server_ = std::make_shared<MediaServer>(std::move(engine), 0);
}

ServerHarness::~ServerHarness()
{
    server_->server_close();
}

Response ServerHarness::send(const std::string& request)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    std::thread connection([this, fd = ends[1]] { serve_connection(*server_, fd); });
    send_all(ends[0], request);  // the server may answer before reading everything
    ::shutdown(ends[0], SHUT_WR);
    Response answer = read_response(ends[0]);
    // join waits for serve_connection to return, so the thread never outlives this call.
    connection.join();
    return answer;
}

std::string ServerHarness::token_header() const
{
    return "X-Orvane-Token: " + server_->token + "\r\n";
}

Response ServerHarness::get(const std::string& target)
{
    return send(request_text("GET", target, server_->port(), token_header()));
}

Response ServerHarness::post(const std::string& target, const std::string& body)
{
    return send(request_text("POST", target, server_->port(),
                             token_header() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
}

Response ServerHarness::put(const std::string& target, const std::string& body)
{
    return send(request_text("PUT", target, server_->port(),
                             token_header() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
}

}  // namespace orvane::test
