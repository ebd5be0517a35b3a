// The floor of the toolkit for the start-up benchmark: a window holding one
// web view that shows the page files of a folder from a custom scheme, with
// the same choices as the program (no GPU, shared-memory frames, an
// ephemeral context with a memory cache) and nothing else: no setup, no tray, no database.
// The page's native answers come from a script given on the command line,
// which reports ui_ready by fetching /__ui_ready; that instant is printed as
// "ui_ready T" (CLOCK_MONOTONIC seconds) on standard output.
//
// Usage: minimal_webkit PAGE_DIR SHIM_JS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

std::string g_dir;

const char* type_of(const std::string& path) {
    auto ends = [&](const char* s) {
        std::string e(s);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/__ui_ready") {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::printf("ui_ready %.6f\n", ts.tv_sec + ts.tv_nsec / 1e9);
        std::fflush(stdout);
        GInputStream* empty = g_memory_input_stream_new();
        webkit_uri_scheme_request_finish(request, empty, 0, "text/plain");
        g_object_unref(empty);
        return;
    }
    if (path == "/" || path.empty()) path = "/index.html";
    gchar* body = nullptr;
    gsize size = 0;
    std::string file = g_dir + path;
    if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    GInputStream* s = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(size), type_of(path));
    g_object_unref(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: minimal_webkit PAGE_DIR SHIM_JS\n");
        return 2;
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);
    g_dir = argv[1];
    gchar* shim = nullptr;
    if (!g_file_get_contents(argv[2], &shim, nullptr, nullptr)) {
        std::fprintf(stderr, "minimal_webkit: cannot read %s\n", argv[2]);
        return 2;
    }

    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(ctx, "bench", on_request, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "bench");

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(shim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_free(shim);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "VONU AI");
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(win), 1382, 832);
    gtk_window_move(GTK_WINDOW(win), 269, 104);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
