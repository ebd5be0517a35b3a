#include "shell/gtk/behaviour.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/startup.h"
#include "shell/gtk/context.h"
#include "shell/gtk/detached_thread.h"
#include "shell/gtk/fit.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/windows.h"

namespace vonu::shell {

namespace {

constexpr int kPolls = 75;
constexpr auto kPollPause = std::chrono::milliseconds(20);
constexpr auto kFitPause = std::chrono::milliseconds(40);
constexpr auto kPaintPoll = std::chrono::milliseconds(1);
// Reading the view's pixels back from the X server takes the main thread some
// milliseconds, and the frame being waited for reaches the view through that
// thread; so the pixels are looked at only now and then, for a page whose
// first frame has nothing that WebKit counts as content (no text, no image).
constexpr int kPixelLookEvery = 20;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_secondary_started{false};

struct Sizes {
    bool have_window = false;
    int client_w = 0, client_h = 0;
    int view_w = 0, view_h = 0;
};

Sizes read_sizes() {
    Sizes s;
    run_on_main_sync([&] {
        GtkWindow* w = find_window("main");
        WebKitWebView* v = find_web_view("main");
        if (w == nullptr) return;
        s.have_window = true;
        s.client_w = gtk_widget_get_allocated_width(GTK_WIDGET(w));
        s.client_h = gtk_widget_get_allocated_height(GTK_WIDGET(w));
        if (v != nullptr) {
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(v), &a);
            s.view_w = a.width;
            s.view_h = a.height;
        }
    });
    return s;
}

bool painted(bool look_at_pixels) {
    bool yes = true;
    run_on_main_sync([&] { yes = main_view_painted(look_at_pixels); });
    return yes;
}

void show_if_due() {
    if (!MAIN_WINDOW_SHOWN.load()) run_on_main_sync([] { show_main_window(); });
}

}  // namespace

void delayed_show(bool start_hidden_value) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    if (!start_hidden_value) show_if_due();
    start_secondary_windows_once();
}

void fit_check() {
    if (!start_hidden().load() && !MAIN_WINDOW_SHOWN.load()) {
        const auto deadline = Clock::now() + kPolls * kPollPause;
        Sizes first = read_sizes();
        if (first.have_window) {
            bool fitted = false;
            for (int i = 0; i < kPolls; ++i) {
                Sizes s = i == 0 ? first : read_sizes();
                if (sizes_fit(s.client_w, s.client_h, s.view_w, s.view_h)) {
                    std::this_thread::sleep_for(kFitPause);
                    fitted = true;
                    break;
                }
                std::this_thread::sleep_for(kPollPause);
            }
            if (!fitted) write_log_line("LOI", "cua so: noi dung chua khop co sau 1,5 giay, van hien");
            // The window must not appear empty: its frame at this size may
            // still be on its way from the web process. Waited for within the
            // same 1.5 s.
            for (int i = 1; fitted && Clock::now() < deadline && !painted(i % kPixelLookEvery == 0); ++i)
                std::this_thread::sleep_for(kPaintPoll);
        }
        show_if_due();
    }
    start_secondary_windows_once();
}

void start_secondary_windows_once() {
    if (g_secondary_started.exchange(true)) return;
    start_detached_thread("secondary-win", create_secondary_windows);
}

void create_secondary_windows() {
    for (const auto& cfg : context().windows) {
        if (cfg.create) continue;
        bool made = false;
        std::string error;
        run_on_main_sync([&] {
            if (find_window(cfg.label) != nullptr) return;
            if (create_window(application(), cfg) != nullptr)
                made = true;
            else
                error = "window could not be built";
        });
        if (made)
            log_timing(fmt::format("tao cua so phu: {}", cfg.label));
        else if (!error.empty())
            write_log_line("LOI", fmt::format("khong tao duoc cua so {}: {}", cfg.label, error));
    }
}

}  // namespace vonu::shell
