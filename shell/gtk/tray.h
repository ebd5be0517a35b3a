#pragma once
// The tray icon "main": a StatusNotifierItem on the session bus with its menu
// exported over com.canonical.dbusmenu; a GtkStatusIcon while no
// StatusNotifierWatcher is on the bus. Main thread only.
#include <expected>
#include <string>
#include <vector>

namespace vonu::shell {

struct TrayMenuEntry {
    std::string id;  // empty for a separator
    std::string label;
};

// The three entries in the current language.
std::vector<TrayMenuEntry> rebuild_tray_menu();

// Builds the icon (once); the error is why it could not be built.
std::expected<void, std::string> build_tray();

// Replaces the menu of the icon with a new one (after a language change).
void replace_tray_menu();

// The menu's item ids: "open", "settings", "quit"; others do nothing.
void on_tray_menu_event(const std::string& id);

// A left click (release) on the icon.
void on_tray_activate();

}  // namespace vonu::shell
