/*
 * Runs HTTPS GETs through libcurl and streams each body into a Sink. The Sink counts bytes against
 * a limit and hands them to a callback: https_get appends them to a string, and https_download
 * writes them to a file and reports progress. perform builds one easy handle per request,
 * restricts the request and its redirects to HTTPS, and turns a failed transfer into an error
 * text. perform sets the Sink's handle before the transfer, so the download callback can ask curl
 * for the announced length.
 */
#include "cadre/https_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace orvane::cadre {
namespace {

// Reaches on_body through curl's write-data pointer. When `take` returns false, the transfer is
// aborted.
struct Sink {
    std::size_t limit;
    std::size_t received = 0;
    CURL* handle = nullptr;
    std::function<bool(const char*, std::size_t)> take;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    // Bytes are counted before the check, so the chunk that crosses the limit is not passed on.
    // With a limit of 100, chunks of 60 and 60 stop at the second.
    sink->received += n;
    if (sink->received > sink->limit || !sink->take(data, n))
        return 0;  // curl stops with a write error
    return n;
}

Result<void> perform(const std::string& url, const HttpsOptions& options, Sink& sink, bool long_transfer)
{
    static std::once_flag started;
    // curl_global_init must run before any handle is made, and only once; call_once does this on
    // the first request.
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return failure("cannot start an HTTPS request");
    CURL* c = curl.get();
    sink.handle = c;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for its timeouts, so requests may run on threads other than
    // the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above becomes a failed transfer, so an error page's body is never
    // returned as a result.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled server ends the transfer; a short answer has a firm bound.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    // Downloads get no overall limit, only the stall rule, because a large package on a slow line
    // can take longer than a minute.
    if (!long_transfer)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (!options.user_agent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (!options.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(c);
    // Uses the error buffer's more specific text when curl filled it, and the generic text for the
    // code otherwise.
    if (code != CURLE_OK)
        return failure(std::string("request to ") + url + " failed: " + (error[0] ? error : curl_easy_strerror(code)));
    return {};
}

}  // namespace

Result<std::string> https_get(const std::string& url, const HttpsOptions& options, std::size_t limit)
{
    std::string body;
    Sink sink{limit, 0, nullptr, {}};
    sink.take = [&body](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
    };
    if (auto done = perform(url, options, sink, false); !done)
        return failure(done.error());
    return body;
}

Result<void> https_download(const std::string& url, const std::filesystem::path& file, const HttpsOptions& options,
                            std::size_t limit, const ChunkCallback& on_chunk)
{
    // The file is opened before the request, so an unwritable target fails without any network
    // traffic.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!out)
        return failure("cannot write " + file.string());
    Sink sink{limit, 0, nullptr, {}};
    sink.take = [&](const char* data, std::size_t n) {
        if (std::fwrite(data, 1, n, out.get()) != n)
            return false;
        curl_off_t length = -1;
        // The length is asked for on each chunk. curl reports -1 when the server announced none,
        // which becomes no total.
        curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        on_chunk(n, length >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(length)) : std::nullopt);
        return true;
    };
    if (auto done = perform(url, options, sink, true); !done)
        return failure(done.error());
    // fflush reports write errors that stdio had buffered and fwrite did not return.
    if (std::fflush(out.get()) != 0)
        return failure("cannot write " + file.string());
    return {};
}

}  // namespace orvane::cadre
