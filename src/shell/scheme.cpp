// The app's own scheme: lumova://localhost/… serves the embedded pages, secure and CORS-enabled
// so that module scripts load, with the content-security policy on every document.
#include <cstring>

#include "shell/app_impl.hpp"
#include "shell/assets.hpp"

namespace lumova::shell {

namespace {

// Answers 404 with a short plain text. The body is static, so the stream can point at it without a
// copy or a free function, and `sizeof body - 1` leaves out the terminating NUL: 11 bytes for
// "introuvable".
void finish_not_found(WebKitURISchemeRequest* request) {
    static constexpr char body[] = "introuvable";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof body - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Runs for each request of the scheme and gives it one answer: the asset, a 404 when the
// application, origin, path or asset is missing, or an error when something throws.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    // The web context outlives the application object (GTK keeps the windows and their views):
    // a request that comes after it is gone finds nothing to serve.
    auto app = static_cast<std::weak_ptr<AppImpl>*>(data)->lock();
    // The caller is C code, which an exception must not cross, so everything that can throw sits
    // inside this block.
    try {
        // The null test comes first because the last condition reads through `app`.
        if (!app || !is_app_origin(webkit_uri_scheme_request_get_uri(request)) ||
            !app->context.assets) {
            finish_not_found(request);
            return;
        }
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        // Decoding gives null for a malformed escape such as "%zz" and for an encoded NUL ("%00");
        // both end as a 404. A null raw path counts as "/".
        std::unique_ptr<char, GCharsDeleter> path(
            g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
        if (!path) {
            finish_not_found(request);
            return;
        }
        auto asset = resolve_asset(*app->context.assets, path.get());
        if (!asset) {
            finish_not_found(request);
            return;
        }
        // The asset's bytes move to a heap string that the GBytes points into without copying. Its
        // free function deletes the string once the last reference is gone, so the stream may go
        // on reading after this function returns.
        auto* bytes = new std::string(std::move(asset->bytes));
        GBytes* gbytes = g_bytes_new_with_free_func(
            bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
        // Other types, and an empty configured policy, get no policy header.
        if (asset->content_type == "text/html" && !app->context.content_security_policy.empty()) {
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        app->context.content_security_policy.c_str());
        }
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(gbytes);
    } catch (...) {
        // Finishing with an error keeps the page from waiting for an answer. The request does not
        // take over the GError, so it is freed here.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "erreur interne");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

}  // namespace

// Each registration owns a heap weak pointer, deleted by the destroy callback. `app` must already
// be held by a shared_ptr: otherwise the weak pointer is empty and each request ends as a 404.
void register_app_scheme(AppImpl& app, WebKitWebContext* context) {
    std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), on_request, new std::weak_ptr<AppImpl>(app.weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<AppImpl>*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace lumova::shell
