#include "shell/gtk/scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/gtk/asset_store.h"

namespace vonu::shell {

namespace {

// The memory stream does not copy its data, so the body moves to the heap and is tied to the
// stream as object data. It is freed with the stream's last reference, which may be long after
// this returns.
void finish(WebKitURISchemeRequest* request, int status, std::string body, const std::string& type, const std::string& csp) {
    auto* held = new std::string(std::move(body));
    GInputStream* stream = g_memory_input_stream_new_from_data(held->data(), static_cast<gssize>(held->size()),
                                                               [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "vonu-body", held, [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(held->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The bare type without parameters: "text/plain; charset=utf-8" gives "text/plain". With no
    // ';' find returns npos and the whole string is kept.
    std::string mime = type.substr(0, type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_page_uri(uri)) {
        finish(request, 403, "", "text/plain; charset=utf-8", "");
        return;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    std::string path = "/";
    if (parsed != nullptr) {
        char* unescaped = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
        if (unescaped != nullptr) {
            path = unescaped;
            g_free(unescaped);
        }
        g_uri_unref(parsed);
    }
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = find_asset(path);
    if (!asset) {
        finish(request, 404, "", "text/plain; charset=utf-8", "");
        return;
    }
    finish(request, 200, std::move(asset->body), asset->content_type, asset->csp);
}

}  // namespace

bool is_page_uri(std::string_view uri) {
    constexpr std::string_view prefix = "vonu://localhost/";
    return uri == kOrigin || uri.substr(0, prefix.size()) == prefix;
}

void register_page_scheme(WebKitWebContext* ctx) {
    webkit_web_context_register_uri_scheme(ctx, "vonu", on_request, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "vonu");
    webkit_security_manager_register_uri_scheme_as_local(sm, "vonu");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "vonu");
}

}  // namespace vonu::shell
