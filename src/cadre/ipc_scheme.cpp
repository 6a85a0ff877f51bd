/*
 * Serves the "ipc" URI scheme by turning each POST into an Invocation. OPTIONS preflights and
 * failed method, frame-key or access checks are answered at once through finish_scheme_request.
 * Admitted calls go to the app core's command handler with a Responder that answers later from any
 * thread. Registration hands WebKit a heap weak pointer to the core, which the destroy notify
 * frees, and also allows the configured TLS certificates per host.
 */
#include "cadre/ipc_scheme.hpp"

#include "cadre/app_core.hpp"
#include "cadre/ipc.hpp"
#include "cadre/responder.hpp"
#include "cadre/secret.hpp"
#include "cadre/web_view_state.hpp"

#include <webkit2/webkit2.h>

namespace orvane::cadre {
namespace {

// Reads the whole body in 16 KiB chunks; a read error ends the loop like end of stream and keeps
// the bytes read so far.
std::string read_body(WebKitURISchemeRequest* request)
{
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string out;
    if (!body)
        return out;
    char buffer[16384];
    for (;;) {
        gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
    return out;
}

void answer_now(WebKitURISchemeRequest* request, int status, const std::string& origin, const Json& body)
{
    // The extra reference is for finish_scheme_request, which releases the request it is given.
    // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
    finish_scheme_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), status, origin,
                          body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data)
{
    // The scheme holds only a weak pointer, so once the app core is gone every POST gets 405.
    auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string origin = origin_header ? origin_header : "";
    std::string method = webkit_uri_scheme_request_get_http_method(request);
    // OPTIONS is the CORS preflight; it is answered empty with 204 before any check.
    if (method == "OPTIONS")
        return answer_now(request, 204, origin, Json());
    if (method != "POST" || !core)
        return answer_now(request, 405, origin, Json("page calls are POST requests"));

    auto address = parse_url(webkit_uri_scheme_request_get_uri(request));
    std::string command = address ? percent_decode(address.value().path.substr(1)) : std::string();

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const WebViewState* state = view ? web_view_state(view) : nullptr;
    std::string label = state ? state->label : std::string();

    std::optional<Url> page;
    // An opaque origin, sent as `null`, leaves no page URL for the access check.
    if (!origin.empty() && origin != "null")
        if (auto parsed = parse_url(origin + "/"))
            page = std::move(parsed).value();
    Caller caller{command, label, label, page ? &*page : nullptr};
    // A missing query or a wrong key gets the same refusal text as a failed access check.
    bool main_frame =
        address && address.value().query && same_secret(*address.value().query, "frame=" + core->frame_key);
    if (!main_frame || !core->context.access.admits(caller))
        return answer_now(request, 400, origin, Json(refusal_text(command)));

    Json args = parse_or_discard(read_body(request));
    if (!args.is_object())
        return answer_now(request, 400, origin, Json("invalid args for command `" + command + "`: not an object"));

    Invocation invocation{command, std::move(args), AppHandle(core), label,
                          std::make_shared<Responder>(request, origin, command)};
    // Because the Responder answers only once, the rejects below take effect only when the handler
    // has not answered yet.
    bool taken = false;
    try {
        taken = core->command_handler && core->command_handler(invocation);
    } catch (const std::exception& e) {
        invocation.reject(Json(std::string("command ") + command + " failed: " + e.what()));
    }
    if (!taken)
        invocation.reject(Json("command " + command + " not found"));
}

void forget(gpointer data)
{
    // Destroy notify of the registration: frees the weak pointer allocated for it.
    delete static_cast<std::weak_ptr<AppCore>*>(data);
}

}  // namespace

Result<void> register_ipc_scheme(const std::shared_ptr<AppCore>& core)
{
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Without "secure", a call from an https page fails before it reaches us.
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    // CORS-enabled lets pages of other origins call the scheme, using the headers that
    // finish_scheme_request adds.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, new std::weak_ptr<AppCore>(core), forget);
    for (const auto& trusted : core->context.trusted_certificates) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted.pem.c_str(), &error);
        if (!certificate) {
            // The message is copied before the error is freed.
            std::string text = error->message;
            g_error_free(error);
            return failure("cannot read certificate " + trusted.pem.string() + ": " + text);
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, trusted.host.c_str());
        g_object_unref(certificate);
    }
    return {};
}

}  // namespace orvane::cadre
