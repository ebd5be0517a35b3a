/*
 * Publishes one Host through an atomic pointer and points the settings effects at it, or empties
 * them when the host is cleared.
 */
#include "shell/host.h"

#include <atomic>
#include <string>

#include "core/settings.h"

namespace vonu {

namespace {
std::atomic<Host*> g_host{nullptr};
}

void set_host(Host* h) {
    g_host.store(h);
    if (h == nullptr) {
        set_settings_effects({});
        return;
    }
    SettingsEffects fx;
    // The lambdas keep the raw pointer, so h must outlive them.
    fx.rebuild_tray_menu = [h] { h->rebuild_tray_menu(); };
    fx.apply_autostart = [h](bool want) { h->apply_autostart(want); };
    fx.emit_settings_changed = [h](const std::string& payload) { h->emit("settings-changed", payload); };
    set_settings_effects(std::move(fx));
}

Host* host() { return g_host.load(); }

}  // namespace vonu
