/*
 * Holds the settings record in memory, reads and writes it as JSON, and applies patches to it. A
 * parsed file and a patched record both pass through settings_from_json, which checks types, and
 * then normalize_settings, which repairs values. apply_settings_patch works on the JSON form of
 * the current record, then stores, saves and runs the registered effects, in that order.
 * load_settings only returns a record, so its caller must pass it to store_settings for
 * current_settings to see it.
 */
#include "core/settings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "util/json.h"
#include "core/lang.h"
#include "core/log.h"
#include "util/atomic_file.h"
#include "util/regular_file.h"

namespace vonu {

namespace {
template <size_t N>
bool in_list(const std::array<std::string_view, N>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

Json default_app() { return Json::object({{"packSource", std::string(DEFAULT_PACK_SOURCE)}}); }

// Nearest 32-bit float of a JSON number; beyond the float range it is infinite.
float to_float(const Json& number) {
    double d = number.get<double>();
    if (std::isnan(d)) return NAN;
    double mag = std::fabs(d);
    // Only a magnitude within the float range is cast directly; the language does not define the
    // conversion beyond it.
    if (mag <= FLT_MAX) return static_cast<float>(d);
    // Between FLT_MAX and FLT_MAX plus half its last step, rounding gives FLT_MAX.
    float r = mag < static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103) ? FLT_MAX : INFINITY;
    return d < 0 ? -r : r;
}

// Reads the members of obj over the defaults; none when a member has the wrong
// type. font_scale comes from its text when the reader kept it.
std::optional<Settings> settings_from_json(const Json& obj, const NumberTexts* numbers = nullptr) {
    if (!obj.is_object()) return std::nullopt;
    Settings s = default_settings();
    for (const auto& [key, v] : obj.items()) {
        if (key == "theme" || key == "accent" || key == "lang") {
            if (!v.is_string()) return std::nullopt;
            std::string& dst = key == "theme" ? s.theme : key == "accent" ? s.accent : s.lang;
            dst = v.get<std::string>();
        } else if (key == "font_scale") {
            if (!v.is_number()) return std::nullopt;
            const NumberText* read = nullptr;
            // Texts are keyed by the number's place in the document. Without one, as for a patch,
            // the value goes through double in to_float.
            if (numbers)
                if (auto it = numbers->find("/font_scale"); it != numbers->end()) read = &it->second;
            s.font_scale = read ? nearest_float(read->text) : to_float(v);
        } else if (key == "autostart" || key == "start_hidden" || key == "close_to_tray") {
            if (!v.is_boolean()) return std::nullopt;
            bool& dst = key == "autostart" ? s.autostart : key == "start_hidden" ? s.start_hidden : s.close_to_tray;
            dst = v.get<bool>();
        } else if (key == "app") {
            if (!v.is_object()) return std::nullopt;
            s.app = v;
        }
        // Any other key is skipped with its value.
    }
    return s;
}

struct SettingsCell {
    std::mutex lock;
    Settings value = default_settings();
};
SettingsCell& SETTINGS() {
    static SettingsCell cell;
    return cell;
}

struct EffectsCell {
    std::mutex lock;
    SettingsEffects effects;
};
EffectsCell& EFFECTS() {
    static EffectsCell cell;
    return cell;
}
}  // namespace

Settings default_settings() {
    Settings s;
    s.theme = "dark";
    s.accent = "auto";
    s.lang = "vi";
    s.font_scale = 1.0f;
    s.autostart = false;
    s.start_hidden = false;
    s.close_to_tray = true;
    s.app = default_app();
    return s;
}

Settings normalize_settings(Settings s) {
    if (!in_list(THEMES, s.theme)) s.theme = "dark";
    if (!in_list(ACCENTS, s.accent)) s.accent = "auto";
    if (!is_language_code(s.lang)) s.lang = "vi";
    // Must come before the clamp, which would turn infinity into 1.3 and NaN into 0.85 instead of
    // the default 1.0.
    if (!std::isfinite(s.font_scale)) s.font_scale = 1.0f;
    // A scale of 2.0 becomes 1.3 and 0.5 becomes 0.85.
    s.font_scale = std::min(FONT_SCALE_MAX, std::max(FONT_SCALE_MIN, s.font_scale));
    if (!s.app.is_object()) s.app = Json::object();
    const Json defaults = default_app();
    for (const auto& [key, v] : defaults.items()) {
        // Only a missing key is filled in; a value already there stays, whatever its type.
        if (!s.app.contains(key)) s.app[key] = v;
    }
    return s;
}

Settings load_settings() {
    // A FIFO, device, folder or oversized file cannot be read: the defaults.
    auto text = read_regular_file(data_path("settings.json"));
    if (!text) return default_settings();
    NumberTexts numbers;
    auto doc = parse_json(*text, {BomRule::Reject, DuplicateKeys::Reject, 0, &numbers});
    if (!doc) return default_settings();
    auto s = settings_from_json(*doc, &numbers);
    if (!s) return default_settings();
    return normalize_settings(std::move(*s));
}

void store_settings(const Settings& s) {
    auto& cell = SETTINGS();
    std::lock_guard lock(cell.lock);
    cell.value = s;
}

Settings current_settings() {
    auto& cell = SETTINGS();
    std::lock_guard lock(cell.lock);
    return cell.value;
}

Json settings_json(const Settings& s) {
    Json j = Json::object();
    j["theme"] = s.theme;
    j["accent"] = s.accent;
    j["lang"] = s.lang;
    // JSON has no NaN or infinity; null stands in, and settings_from_json would refuse it as a
    // number.
    j["font_scale"] = std::isfinite(s.font_scale) ? float_json(s.font_scale) : Json(nullptr);
    j["autostart"] = s.autostart;
    j["start_hidden"] = s.start_hidden;
    j["close_to_tray"] = s.close_to_tray;
    j["app"] = s.app;
    return j;
}

std::string settings_to_json(const Settings& s) { return compact_json(settings_json(s)); }

std::string settings_file_text(const Settings& s) { return pretty_json(settings_json(s)); }

void save_settings(const Settings& s) {
    std::filesystem::path path = data_path("settings.json");
    // Kept in the same folder as the target, so the rename stays on one file system.
    std::filesystem::path tmp = data_path("settings.json.tmp");
    std::string text;
    try {
        // The whole text is built before any file is touched, so an exception here leaves
        // settings.json as it was.
        text = settings_file_text(s);
    } catch (const std::exception& e) {
        write_log_line("LOI", fmt::format("luu cai dat loi: {}", e.what()));
        return;
    }
    if (auto r = write_file_atomic(path, text, tmp); !r) {
        write_log_line("LOI", fmt::format("luu cai dat loi: {}", r.error()));
    }
}

void set_settings_effects(SettingsEffects effects) {
    auto& cell = EFFECTS();
    std::lock_guard lock(cell.lock);
    cell.effects = std::move(effects);
}

Settings apply_settings_patch(const Json& patch) {
    // This snapshot is the base of the merge, the fallback for a refused patch and the old side of
    // the comparisons below.
    Settings cur = current_settings();
    Json c = settings_json(cur);
    if (patch.is_object()) {
        for (const auto& [key, value] : patch.items()) {
            if (key == "app") {
                // An app that is not an object is passed over, while the patch's other members can
                // still apply.
                if (!value.is_object() || !c["app"].is_object()) continue;
                // One level only: a nested object inside app is replaced whole.
                for (const auto& [k, v] : value.items()) c["app"][k] = v;
            } else if (c.contains(key)) {
                // The type is not checked until the whole merge is read back below.
                c[key] = value;
            }
        }
    }
    // One wrong type discards the whole patch: {"theme":"light","autostart":1} leaves the theme
    // unchanged too.
    auto merged = settings_from_json(c);
    Settings next = normalize_settings(merged ? std::move(*merged) : cur);

    // Stored before the effects run, so a callback that calls current_settings finds the patch
    // already applied.
    store_settings(next);
    save_settings(next);

    SettingsEffects fx;
    {
        auto& cell = EFFECTS();
        std::lock_guard lock(cell.lock);
        // Copied so that the effects run without the lock; one may then call set_settings_effects
        // without deadlock.
        fx = cell.effects;
    }
    if (next.lang != cur.lang) {
        // Switched first, so a menu built with translate comes out in the new language.
        set_language(next.lang);
        if (fx.rebuild_tray_menu) fx.rebuild_tray_menu();
    }
    if (next.autostart != cur.autostart && fx.apply_autostart) fx.apply_autostart(next.autostart);
    if (fx.emit_settings_changed) fx.emit_settings_changed(settings_to_json(next));
    return next;
}

}  // namespace vonu
