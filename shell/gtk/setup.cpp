/*
 * Brings the program up and leaves showing the window to a background thread. run_setup goes from
 * the data folder to settings, language, database, autostart and tray, and then sizes and centres
 * the main window; later steps read what earlier ones stored, so the order matters. A failure with
 * the data folder or the tray ends it with an error, while autostart trouble is only logged.
 */
#include "shell/gtk/setup.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "ai/sibling_keys.h"
#include "core/app_db.h"
#include "core/data_dir.h"
#include "core/lang.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/autostart.h"
#include "shell/gtk/behaviour.h"
#include "shell/gtk/context.h"
#include "shell/gtk/detached_thread.h"
#include "shell/gtk/fit.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/windows.h"
#include "shell/host.h"

namespace vonu::shell {

namespace {

// Picks the monitor under the pointer, else the primary one, else the first, and leaves the window
// as it is if there is none. GTK's window calls take logical units, hence the divisions by scale:
// at scale 2 a work area 1920 wide is 3840 in w.
void fit_main_window() {
    GtkWindow* win = find_window("main");
    const WindowConfig* cfg = window_config("main");
    if (win == nullptr || cfg == nullptr) return;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int px = 0, py = 0;
            gdk_device_get_position(pointer, nullptr, &px, &py);
            monitor = gdk_display_get_monitor_at_point(display, px, py);
        }
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;

    // GDK gives the work area in logical units; the sizing works in physical ones.
    GdkRectangle wa;
    gdk_monitor_get_workarea(monitor, &wa);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const double s = scale;
    int x = wa.x * scale, y = wa.y * scale, w = wa.width * scale, h = wa.height * scale;

    Fit f = fit_to_work_area(cfg->width, cfg->height, cfg->min_width, cfg->min_height, w, h, s);
    GdkGeometry g{};
    g.min_width = f.min_w;
    g.min_height = f.min_h;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
    // Moved to the monitor's corner first, then resized, then measured: the centring uses the size
    // GTK reports once the minimum and the resize are set, not the size asked for.
    gtk_window_move(win, x / scale, y / scale);
    gtk_window_resize(win, static_cast<int>(f.phys_w / static_cast<unsigned>(scale)), static_cast<int>(f.phys_h / static_cast<unsigned>(scale)));
    int ow = 0, oh = 0;
    gtk_window_get_size(win, &ow, &oh);
    ow *= scale;
    oh *= scale;
    Point c = centre_on_work_area(x, y, w, h, ow, oh);
    gtk_window_move(win, c.x / scale, c.y / scale);
}

}  // namespace

void apply_autostart(bool want) {
    platform::AutostartEntry entry{std::string(APP_IDENTIFIER), std::string(PRODUCT_NAME), {}, {"--hidden"}};
    auto enabled = platform::autostart_is_enabled(entry);
    std::expected<void, std::string> r;
    // Acts only on a difference. If the state cannot be read, enabling is tried when wanted and
    // nothing is done otherwise; r starts as success.
    if (enabled) {
        if (*enabled && !want) r = platform::autostart_disable(entry);
        if (!*enabled && want) r = platform::autostart_enable(entry);
    } else if (want) {
        r = platform::autostart_enable(entry);
    }
    if (!r) write_log_line("LOI", fmt::format("autostart loi: {}", r.error()));
}

std::expected<void, std::string> run_setup(bool launched_hidden) {
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir / "logs", ec);
    if (ec) return std::unexpected(ec.message());
    set_data_dir(*dir);
    const auto& ctx = context();
    write_log_line("INFO", fmt::format("khoi dong {} {}", ctx.product_name, ctx.version));

    // Comes before set_language, and both before build_tray, which translates its menu labels as
    // it builds them.
    store_settings(load_settings());
    set_language(current_settings().lang);

    open_app_db();

    apply_autostart(current_settings().autostart);

    if (auto t = build_tray(); !t) return std::unexpected(t.error());

    const bool hidden = launched_hidden || current_settings().start_hidden;
    // stage_main_window reads this flag, so a hidden start is never staged off the screen.
    start_hidden().exchange(hidden);

    // Staged, to paint before it shows, once the page has its texts (see
    // route_invoke); a hidden start paints nothing until it is shown.
    fit_main_window();

    start_detached_thread("delayed-show", [hidden] { delayed_show(hidden); });

    log_timing("nen xong (CSDL da mo)");

    if (current_settings().close_to_tray) apply_settings_patch(Json{{"close_to_tray", false}});

    start_detached_thread("key-move", [] { migrate_sibling_keys(); });

    log_timing("setup: xong");
    return {};
}

}  // namespace vonu::shell
