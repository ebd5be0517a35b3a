#pragma once
// For tests that run a web view in the test process: GTK and a web context
// on the session's display, an off-screen window to show the view in, the
// view's title, and turning the main loop until something holds.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "harness.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme.h"

namespace vonu::test {

// Enters the session's display, starts GTK with this thread as the main one,
// and makes a web context that serves the page scheme; null when GTK cannot start.
inline WebKitWebContext* page_context(const Session& s) {
    s.enter();
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    shell::mark_main_thread();
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    shell::register_page_scheme(ctx);
    return ctx;
}

// Puts view in a shown off-screen window, of the given size (-1: the view's
// own request), so that it lays out and paints; destroy the window to end it.
inline GtkWidget* show_offscreen(WebKitWebView* view, int width = -1, int height = -1) {
    GtkWidget* win = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    return win;
}

inline std::string title_of(WebKitWebView* v) {
    const char* t = webkit_web_view_get_title(v);
    return t ? t : "";
}

inline bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

}  // namespace vonu::test
