// Query strings and request paths from the request target: the value of a
// name is valid UTF-8 whatever the bytes, and a path splits into segments
// without "/".
#include "orvane_media/text/utf8.hpp"
#include "orvane_media/server/server.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line names the parameter, the rest is the query.
    auto newline = input.find('\n');
    std::string_view name = newline == std::string_view::npos ? std::string_view("token") : input.substr(0, newline);
    std::string_view query = newline == std::string_view::npos ? input : input.substr(newline + 1);
    std::string value = orvane::query_value(query, name);
    if (!orvane::valid_utf8(value))
        std::abort();
    for (const auto& segment : orvane::path_segments(query))
        if (segment.find('/') != std::string::npos)
            std::abort();
    return 0;
}
