#pragma once
// The settings record, settings.json and the one patch operation.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu {

inline constexpr std::array<std::string_view, 3> THEMES{"dark", "light", "system"};
inline constexpr std::array<std::string_view, 9> ACCENTS{"auto",    "amber",  "indigo", "teal", "sapphire",
                                                         "radiant", "arcane", "dire",   "rose"};

// Where the on-device page fetches the AI pack by default (a machine on the LAN).
inline constexpr std::string_view DEFAULT_PACK_SOURCE = "http://192.168.1.10:18800/ai";

inline constexpr float FONT_SCALE_MIN = 0.85f;
inline constexpr float FONT_SCALE_MAX = 1.3f;

// Members in their JSON order.
struct Settings {
    std::string theme;
    std::string accent;
    std::string lang;
    float font_scale = 1.0f;
    bool autostart = false;
    bool start_hidden = false;
    bool close_to_tray = true;
    Json app = Json::object();  // page settings, order kept; "packSource" always present

    bool operator==(const Settings&) const = default;
};

Settings default_settings();
Settings normalize_settings(Settings s);

// settings.json read strictly (one object, no BOM, no key twice, exact
// member types); the defaults when missing or rejected. Normalised; stores
// and writes nothing.
Settings load_settings();

// SETTINGS: the current record, behind its lock (defaults until stored).
void store_settings(const Settings& s);
Settings current_settings();

// The record as a JSON object in member order (font_scale as shortest float).
Json settings_json(const Settings& s);
// Compact JSON text: the reply of settings_get/settings_set and the
// "settings-changed" payload.
std::string settings_to_json(const Settings& s);
// The written form of settings.json (two-space indent, no final line break).
std::string settings_file_text(const Settings& s);

// Writes settings.json through settings.json.tmp and a rename; on failure
// logs "luu cai dat loi: {}" and leaves the old file as it was.
void save_settings(const Settings& s);

// The effects of a patch that belong to the shell; any may be empty.
struct SettingsEffects {
    std::function<void()> rebuild_tray_menu;          // after a language change
    std::function<void(bool)> apply_autostart;        // after an autostart change, with the new value
    std::function<void(const std::string&)> emit_settings_changed;  // every patch, compact JSON text
};
// Registers the effects process-wide (the shell does this once at start).
void set_settings_effects(SettingsEffects effects);

// Merges patch into the current record, normalises, stores, saves, applies
// the language / tray / autostart effects and emits "settings-changed".
// A patch that cannot be used leaves the record as it was (still saved and
// emitted). Returns the new record.
Settings apply_settings_patch(const Json& patch);

}  // namespace vonu
