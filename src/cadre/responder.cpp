/*
 * Wraps one scheme request so that a page call gets a single reply. An atomic flag lets only the
 * first answer through. Its JSON text is built on the calling thread, and the writing is posted to
 * the main thread. A Responder destroyed without an answer sends a 400 of its own.
 */
#include "cadre/responder.hpp"

#include "cadre/main_thread.hpp"

#include <webkit2/webkit2.h>

namespace orvane::cadre {

Responder::Responder(WebKitURISchemeRequest* request, std::string origin, std::string command)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
      origin_(std::move(origin)),
      command_(std::move(command))
{
}

Responder::~Responder()
{
    // This does nothing when an answer was already given. Unreferencing the request after it is
    // fine, because any posted closure already holds its own reference.
    answer(400, Json("command " + command_ + " gave no answer"));
    g_object_unref(request_);
}

void Responder::answer(int status, const Json& body)
{
    if (answered_.exchange(true))
        return;
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A second reference travels with the closure, since finish_scheme_request releases the one it
    // is given.
    auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    run_on_main_thread([request, status, origin = origin_, text = std::move(text)] {
        finish_scheme_request(request, status, origin, text);
    });
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& origin,
                           const std::string& body)
{
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Allow-Origin echoes the caller's origin only when the caller sent one.
    if (!origin.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    // Releases the reference that each caller takes for this call.
    g_object_unref(request);
}

}  // namespace orvane::cadre
