#pragma once
// Raw HTTP over a real socket, so tests see the exact bytes the engine sends.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

struct Response {
    std::string raw;
    std::string status_line;
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::vector<std::string> header_names;            // in order, as sent
    std::string body;

    std::string header(const std::string& lower_name) const;
};

// A connected socket to 127.0.0.1:port; throws when the connection fails.
int open_connection(int port);
// False when the engine closed or reset the connection first.
bool send_all(int fd, std::string_view data);
// Reads until the engine closes (30 s at most per receive), closes `fd`
// and parses what came.
Response read_response(int fd);

// The answer in `raw`, as the engine sent it.
Response parse_response(std::string raw);

// Sends `request` as it is and reads the answer until the engine closes.
Response send_raw(int port, const std::string& request);

// A request with the Host the engine accepts and the given extra lines.
std::string request_text(const std::string& method, const std::string& target, int port,
                         const std::string& extra_headers = "", const std::string& body = "");

}  // namespace orvane::test
