#pragma once
// What the window side gives the page commands. Two hosts exist: the GTK
// shell and the page tests' HTTP harness. One Host is registered process-wide.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vonu {

inline constexpr std::string_view PRODUCT_NAME = "VONU AI";
inline constexpr std::string_view PRODUCT_VERSION = "0.1.1";
inline constexpr std::string_view APP_IDENTIFIER = "vn.vonu.ai";

class Host {
public:
    virtual ~Host() = default;

    // Emits an event to every page; payload is JSON text (member order kept).
    // Callable from any thread; errors are dropped.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;

    // Queues f to run on the window thread and returns at once. Callable from
    // any thread.
    virtual void run_on_window_thread(std::function<void()> f) = 0;

    // This process's command-line arguments, program path first.
    virtual std::vector<std::string> launch_args() = 0;

    // Window operations on the window labelled `window` (the calling window of
    // win_action). Errors are dropped.
    virtual void minimize_window(const std::string& window) = 0;
    // Maximised: restore; not maximised, or the question fails: maximise.
    virtual void toggle_maximize_window(const std::string& window) = 0;
    // A close request exactly as the window's own close button makes it (the
    // main-window close handler then hides to the tray or ends the program).
    virtual void request_close_window(const std::string& window) = 0;
    virtual void hide_window(const std::string& window) = 0;

    // Asks the event loop to end the program with exit_code; when that
    // cannot be delivered the process ends at once with that code.
    virtual void quit(int exit_code) = 0;

    // Brings the window "main" forward (sets MAIN_WINDOW_SHOWN first).
    virtual void show_main_window() = 0;

    // ui_ready: starts a new thread running the fit check, which shows the
    // main window when that is still due.
    virtual void start_fit_check() {}

    // Effects of a settings patch that belong to the shell.
    virtual void rebuild_tray_menu() {}              // the language changed
    virtual void apply_autostart(bool /*want*/) {}   // autostart changed
};

// Registers the process-wide Host (nullptr clears it) and points the settings
// patch's effects at it: tray menu, autostart and "settings-changed".
void set_host(Host* host);

// The registered Host, or nullptr.
Host* host();

}  // namespace vonu
