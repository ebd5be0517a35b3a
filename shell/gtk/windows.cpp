#include "shell/gtk/windows.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/settings.h"
#include "core/startup.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/context.h"
#include "shell/gtk/first_layout.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/web_process.h"
#include "shell/dispatch.h"

namespace vonu::shell {

namespace {

// Presses this close to the border of a frameless window resize it.
constexpr int kResizeBorder = 6;

GtkApplication* g_app = nullptr;
std::vector<std::string> g_args;
int g_exit_code = 0;
std::map<std::string, GtkWindow*> g_windows;  // main thread only
WebKitWebContext* g_web_context = nullptr;

struct PressInfo {
    int button = 0;
    int root_x = 0, root_y = 0;
    guint32 time = 0;
};

struct WindowData {
    std::string label;
    WebKitWebView* view = nullptr;
    PressInfo last_press;
    // Mapped off the screen, unmanaged, at the place given; see stage_main_window.
    bool staged = false;
    int x = 0, y = 0;
};

// Far enough off a screen of any size; X coordinates are 16-bit.
constexpr int kStagePos = -30000;
// Long after a page's ui_ready would have come, long before the delayed show.
constexpr guint kLayoutFallbackMs = 1000;

WindowData* data_of(GtkWindow* w) {
    return w ? static_cast<WindowData*>(g_object_get_data(G_OBJECT(w), "vonu-window")) : nullptr;
}

WebKitWebContext* web_context() {
    if (g_web_context == nullptr) {
        // Nothing of the page is kept on disk: its state lives in settings.json.
        g_web_context = webkit_web_context_new_ephemeral();
        // A memory cache, though nothing is fetched twice on purpose: the
        // scripts that the preload scanner fetched are then run from it, where
        // without one the parser asks for each of them again, one at a time.
        webkit_web_context_set_cache_model(g_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        register_page_scheme(g_web_context);
        prepare_web_processes(g_web_context);
    }
    return g_web_context;
}

bool edge_at(GtkWindow* w, double x, double y, GdkWindowEdge& edge) {
    if (!gtk_window_get_resizable(w) || gtk_window_is_maximized(w)) return false;
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(w));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(w));
    bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left) edge = GDK_WINDOW_EDGE_WEST;
    else if (right) edge = GDK_WINDOW_EDGE_EAST;
    else return false;
    return true;
}

const char* cursor_name(GdkWindowEdge e) {
    switch (e) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        default: return "e-resize";
    }
}

// Runs before the web view sees the press: edge presses become a resize,
// others are remembered for a drag that the page may start.
gboolean on_press(GtkWidget* view, GdkEventButton* ev, gpointer win) {
    auto* w = GTK_WINDOW(win);
    auto* d = data_of(w);
    if (ev->type != GDK_BUTTON_PRESS) return FALSE;
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(w), static_cast<int>(ev->x), static_cast<int>(ev->y), &wx, &wy);
    GdkWindowEdge edge;
    if (ev->button == GDK_BUTTON_PRIMARY && edge_at(w, wx, wy, edge)) {
        gtk_window_begin_resize_drag(w, edge, static_cast<int>(ev->button), static_cast<int>(ev->x_root),
                                     static_cast<int>(ev->y_root), ev->time);
        return TRUE;
    }
    if (d) d->last_press = {static_cast<int>(ev->button), static_cast<int>(ev->x_root), static_cast<int>(ev->y_root), ev->time};
    return FALSE;
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* ev, gpointer win) {
    auto* w = GTK_WINDOW(win);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(w), static_cast<int>(ev->x), static_cast<int>(ev->y), &wx, &wy);
    GdkWindowEdge edge;
    GdkWindow* gw = gtk_widget_get_window(view);
    if (gw != nullptr && (ev->state & GDK_BUTTON1_MASK) == 0 && edge_at(w, wx, wy, edge)) {
        GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_name(edge));
        gdk_window_set_cursor(gw, c);
        if (c) g_object_unref(c);
        g_object_set_data(G_OBJECT(view), "vonu-edge-cursor", GINT_TO_POINTER(1));
        return TRUE;
    }
    if (gw != nullptr && g_object_get_data(G_OBJECT(view), "vonu-edge-cursor")) {
        gdk_window_set_cursor(gw, nullptr);
        g_object_set_data(G_OBJECT(view), "vonu-edge-cursor", nullptr);
    }
    return FALSE;
}

void start_drag(GtkWindow* w) {
    auto* d = data_of(w);
    if (d == nullptr || d->last_press.button == 0) return;
    gtk_window_begin_move_drag(w, d->last_press.button, d->last_press.root_x, d->last_press.root_y, d->last_press.time);
}

// The main window's close: hide to the tray when close_to_tray is on (and
// not started from Orvane), otherwise end the program with code 0.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    auto* w = GTK_WINDOW(widget);
    if (window_label(w) != "main") return FALSE;
    if (current_settings().close_to_tray && !has_from_orvane_arg(g_args)) {
        gtk_widget_hide(widget);
        return TRUE;
    }
    request_exit(0);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // New windows are never opened; navigation stays on the page's own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_page_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void route_invoke(GtkWindow* w, const std::string& name, const std::string& args, bool bytes, BridgeReplyPtr reply) {
    CommandCall call;
    call.name = name;
    call.args_json = args;
    call.args_are_bytes = bytes;
    // Each window holds exactly one web view, so it is a window of its own.
    call.window = window_label(w);
    call.reply = [reply](CommandResult r) {
        if (r)
            reply->ok(*r);
        else
            reply->error(r.error());
    };
    // The main page's start-up steps (the label is looked up for those only).
    const bool main_step = (name == "i18n_get" || name == "ui_ready") && window_label(w) == "main";
    // Its start-up has finished. The bridge has already let the page render
    // in the frame that sent this; the hold goes too, for a ui_ready that came
    // another way (a restyle that changes nothing otherwise).
    if (main_step && name == "ui_ready")
        if (auto* d = data_of(w)) release_first_layout(d->view);
    invoke_command(std::move(call));
    if (!main_step) return;
    // The main window is put on its off-screen stage once the page has its
    // texts (or, when its start-up ended early, at its ui_ready): until then
    // a hidden page paints none of its half-built frames, so the frame that
    // is shown comes sooner. Queued behind the answer, so the page takes it
    // before it learns that it is visible.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean {
        stage_main_window();
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
    // A page that has its texts but never says it is ready is laid out all
    // the same, long before the delayed show shows it.
    if (name == "i18n_get")
        g_timeout_add_once(kLayoutFallbackMs, +[](gpointer) {
            if (WebKitWebView* view = find_web_view("main")) release_first_layout(view);
        }, nullptr);
}

}  // namespace

std::atomic<bool>& start_hidden() {
    static std::atomic<bool> flag{false};
    return flag;
}

GtkApplication* application() { return g_app; }
void set_application(GtkApplication* app) { g_app = app; }
const std::vector<std::string>& process_args() { return g_args; }
void set_process_args(std::vector<std::string> args) { g_args = std::move(args); }

GtkWindow* find_window(const std::string& label) {
    auto it = g_windows.find(label);
    return it == g_windows.end() ? nullptr : it->second;
}

WebKitWebView* find_web_view(const std::string& label) {
    auto* d = data_of(find_window(label));
    return d ? d->view : nullptr;
}

std::string window_label(GtkWindow* window) {
    auto* d = data_of(window);
    return d ? d->label : std::string();
}

GtkWindow* create_window(GtkApplication* app, const WindowConfig& config) {
    GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* d = new WindowData{config.label, nullptr, {}};
    g_object_set_data_full(G_OBJECT(w), "vonu-window", d, [](gpointer p) { delete static_cast<WindowData*>(p); });
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, config.width, config.height);
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(w, FALSE);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry g{};
        g.min_width = config.min_width;
        g.min_height = config.min_height;
        gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", ucm,
                                              nullptr));
    g_object_unref(ucm);
    d->view = view;
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    // The page is a small form: software drawing is smooth enough and keeps the
    // GL stack (and its memory) out of the web process.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    install_bridge(view, BridgeHandlers{
                             [w](const std::string& name, const std::string& args, bool bytes, BridgeReplyPtr r) {
                                 route_invoke(w, name, args, bytes, std::move(r));
                             },
                             [w] { start_drag(w); },
                             [w] { window_toggle_maximize(w); },
                         });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), w);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), w);
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         auto it = g_windows.find(window_label(GTK_WINDOW(widget)));
                         if (it != g_windows.end() && it->second == GTK_WINDOW(widget)) g_windows.erase(it);
                     }),
                     nullptr);

    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_application_add_window(app, w);
    g_windows[config.label] = w;
    if (config.label == "main") hold_first_layout(view);
    // The load first: it starts the web process, the longest step of a start.
    std::string uri = std::string(kOrigin) + config.url;
    webkit_web_view_load_uri(view, uri.c_str());
    // The native window exists from the start, unmapped until it is shown.
    gtk_widget_realize(GTK_WIDGET(w));
    return w;
}

namespace {

// An X pixmap as the window's background, until the window is on the screen
// (under a window manager that is when the manager maps it, not at our map).
void set_x_background(GdkWindow* gw, cairo_surface_t* copy) {
    if (!GDK_IS_X11_WINDOW(gw) || cairo_surface_get_type(copy) != CAIRO_SURFACE_TYPE_XLIB) {
        cairo_surface_destroy(copy);
        return;
    }
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    XSetWindowBackgroundPixmap(dpy, GDK_WINDOW_XID(gw), cairo_xlib_surface_get_drawable(copy));
    GtkWidget* widget = nullptr;
    gdk_window_get_user_data(gw, reinterpret_cast<gpointer*>(&widget));
    if (widget == nullptr) {
        cairo_surface_destroy(copy);
        return;
    }
    auto* handler = new gulong(0);
    *handler = g_signal_connect_data(
        widget, "map-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
            GdkWindow* gw = gtk_widget_get_window(widget);
            // None again: the server keeps what it drew, and later exposes
            // (a resize) are drawn by GTK, not from a stale picture.
            XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), None);
            auto* h = static_cast<gulong*>(g_object_get_data(G_OBJECT(widget), "vonu-bg-handler"));
            g_signal_handler_disconnect(widget, *h);
            return FALSE;
        }),
        copy, [](gpointer copy, GClosure*) { cairo_surface_destroy(static_cast<cairo_surface_t*>(copy)); }, G_CONNECT_DEFAULT);
    g_object_set_data_full(G_OBJECT(widget), "vonu-bg-handler", handler, [](gpointer p) { delete static_cast<gulong*>(p); });
}

}  // namespace

void stage_main_window() {
    GtkWindow* w = find_window("main");
    auto* d = data_of(w);
    GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    if (d == nullptr || gw == nullptr || d->staged || gtk_widget_get_visible(GTK_WIDGET(w))) return;
    // Only before the first show, and never for a start to the tray.
    if (MAIN_WINDOW_SHOWN.load() || start_hidden().load()) return;
    // Only X lets a client place a window off the screen and keep managers
    // away from it; elsewhere the window stays unmapped until it is shown.
    if (!GDK_IS_X11_WINDOW(gw)) return;
    // Where the window is meant to be (unmapped, GTK answers the place asked for).
    gtk_window_get_position(w, &d->x, &d->y);
    // Override-redirect: no window manager sees it, so it gets no frame, no
    // task-bar entry, no focus and no placement of its own.
    gdk_window_set_override_redirect(gw, TRUE);
    gtk_window_move(w, kStagePos, kStagePos);
    d->staged = true;
    gtk_widget_show(GTK_WIDGET(w));
}

bool main_view_painted(bool look_at_pixels) {
    GtkWindow* w = find_window("main");
    WebKitWebView* v = find_web_view("main");
    // Unmapped, the view paints nothing, so there is nothing to wait for.
    if (w == nullptr || v == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(w))) return true;
    if (first_paint_reported(v)) return true;
    if (!look_at_pixels) return false;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(v));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(v));
    if (width <= 1 || height <= 1) return false;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(img);
    gtk_widget_draw(GTK_WIDGET(v), cr);
    cairo_destroy(cr);
    cairo_surface_flush(img);
    // Before its first frame the view draws one flat colour (or nothing);
    // any page of the program has text on it.
    const unsigned char* px = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    const auto at = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(px + y * stride + x * 4); };
    const std::uint32_t first = at(0, 0);
    bool varied = false;
    for (int y = 0; y < height && !varied; y += 4)
        for (int x = 0; x < width; x += 4)
            if (at(x, y) != first) {
                varied = true;
                break;
            }
    cairo_surface_destroy(img);
    return varied;
}

void show_main_window() {
    GtkWindow* w = find_window("main");
    if (w == nullptr) return;
    MAIN_WINDOW_SHOWN.exchange(true);
    auto* d = data_of(w);
    // Shown before the page said it was ready (the delayed show, the tray, a
    // second start): it shows the page as far as it got.
    if (d) release_first_layout(d->view);
    if (d && d->staged) {
        // Mapped again as an ordinary window, at its place. Until GTK draws at
        // the first expose the X server fills the window with its background,
        // so that becomes a copy of what the web view painted while staged.
        d->staged = false;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
        cairo_surface_t* copy = nullptr;
        // A window hidden while staged (a close to the tray) has nothing to copy.
        if (gtk_widget_get_mapped(GTK_WIDGET(w))) {
            copy = gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR, gtk_widget_get_allocated_width(GTK_WIDGET(w)),
                                                     gtk_widget_get_allocated_height(GTK_WIDGET(w)));
            cairo_t* cr = cairo_create(copy);
            gtk_widget_draw(GTK_WIDGET(w), cr);
            cairo_destroy(cr);
            cairo_surface_flush(copy);
        }
        gtk_widget_hide(GTK_WIDGET(w));
        gdk_window_set_override_redirect(gw, FALSE);
        if (copy) set_x_background(gw, copy);
        gtk_window_move(w, d->x, d->y);
    }
    gtk_window_deiconify(w);
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(w);
}

void emit_event_to_all(const std::string& event, const std::string& payload_json) {
    post_to_main([event, payload_json] {
        for (auto& [label, w] : g_windows)
            if (auto* d = data_of(w); d && d->view) emit_to_page(d->view, event, payload_json);
    });
}

void request_exit(int code) {
    g_exit_code = code;
    if (g_app != nullptr) {
        g_application_quit(G_APPLICATION(g_app));
        return;
    }
    std::fflush(nullptr);
    _exit(code);
}

int exit_code() { return g_exit_code; }

void window_minimize(GtkWindow* w) {
    if (w) gtk_window_iconify(w);
}

void window_toggle_maximize(GtkWindow* w) {
    if (w == nullptr) return;
    if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
    else
        gtk_window_maximize(w);
}

void window_request_close(GtkWindow* w) {
    // The same path as the window's own close button (a delete event).
    if (w) gtk_window_close(w);
}

void window_hide(GtkWindow* w) {
    if (w) gtk_widget_hide(GTK_WIDGET(w));
}

}  // namespace vonu::shell
