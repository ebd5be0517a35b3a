// The page commands' Host, backed by the GTK windows.
#include "shell/gtk/gtk_host.h"


#include "shell/gtk/behaviour.h"
#include "shell/gtk/detached_thread.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/setup.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/windows.h"

namespace vonu::shell {

namespace {

// Calls that act on windows or the tray go through on_main, so commands may come from any thread;
// emit and apply_autostart run on the caller's.
class GtkHost final : public Host {
public:
    void emit(std::string_view event, std::string_view payload_json) override {
        emit_event_to_all(std::string(event), std::string(payload_json));
    }
    // Queues even on the main thread, so f never runs inside this call.
    void run_on_window_thread(std::function<void()> f) override { post_to_main(std::move(f)); }
    std::vector<std::string> launch_args() override { return process_args(); }
    // The label is captured by value because the task may outlive the caller's string; the window
    // is looked up when the task runs.
    void minimize_window(const std::string& w) override { on_main([w] { window_minimize(find_window(w)); }); }
    void toggle_maximize_window(const std::string& w) override { on_main([w] { window_toggle_maximize(find_window(w)); }); }
    void request_close_window(const std::string& w) override { on_main([w] { window_request_close(find_window(w)); }); }
    void hide_window(const std::string& w) override { on_main([w] { window_hide(find_window(w)); }); }
    void quit(int code) override { on_main([code] { request_exit(code); }); }
    // Unqualified, the name would find this member instead of the free function.
    void show_main_window() override { on_main([] { shell::show_main_window(); }); }
    void start_fit_check() override {
        start_detached_thread("fit-check", fit_check);
    }
    void rebuild_tray_menu() override { on_main([] { replace_tray_menu(); }); }
    void apply_autostart(bool want) override { shell::apply_autostart(want); }

private:
    // On the main thread f has finished on return; from another thread it is only queued, so its
    // effect may come later.
    static void on_main(std::function<void()> f) {
        if (on_main_thread())
            f();
        else
            post_to_main(std::move(f));
    }
};

}  // namespace

Host& gtk_host() {
    static GtkHost h;
    return h;
}

}  // namespace vonu::shell
