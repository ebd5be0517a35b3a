#pragma once
// The program's windows by label, the main window's behaviour and the window
// operations the commands use. Everything here runs on the main thread
// unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>
#include <vector>

namespace vonu::shell {

struct WindowConfig;

// START_HIDDEN: set once by the setup step, read by the fit check.
std::atomic<bool>& start_hidden();

// Builds a window (hidden, realized) with its web view showing the page.
GtkWindow* create_window(GtkApplication* app, const WindowConfig& config);

GtkWindow* find_window(const std::string& label);
WebKitWebView* find_web_view(const std::string& label);
std::string window_label(GtkWindow* window);

// A window that is not shown runs no animation frames and paints nothing.
// Until it is due to show, the main window is therefore mapped off the
// screen, where no window manager manages it, so that the page's frame is
// painted before anyone sees the window. Does nothing once shown or staged,
// for a start to the tray, and on a display other than X.
void stage_main_window();

// Whether the main window's web view has drawn the page: WebKit has reported
// its first contentful paint or, when look_at_pixels, the view's pixels are
// not one flat colour. True while it is not mapped, where it draws nothing.
bool main_view_painted(bool look_at_pixels);

// Unminimize, show, focus the window "main"; the flag is set first. A staged
// window is first unmapped and mapped again, managed, at its place.
void show_main_window();

// Sends an event to every page (any thread).
void emit_event_to_all(const std::string& event, const std::string& payload_json);

// Ends the event loop; the process exits with code.
void request_exit(int code);
int exit_code();

// Window operations of win_action.
void window_minimize(GtkWindow* w);
void window_toggle_maximize(GtkWindow* w);
void window_request_close(GtkWindow* w);
void window_hide(GtkWindow* w);

// The application, set by the module entry.
GtkApplication* application();
void set_application(GtkApplication* app);

// The process's own arguments (program path first).
const std::vector<std::string>& process_args();
void set_process_args(std::vector<std::string> args);

}  // namespace vonu::shell
