// Commands served by core services and the window: start-up facts, settings,
// language tables, window buttons, the data folder and quitting.
#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/lang.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/startup.h"
#include "platform/process.h"
#include "shell/commands.h"
#include "shell/host.h"

namespace vonu::commands {

namespace {
// Already JSON text, so it is returned as it is, without json_answer. Commands with nothing to
// report use it because an answer has to be JSON.
constexpr std::string_view kNull = "null";

// Returns an empty list when no host is registered, so callers can loop over it or search it
// without a check of their own.
std::vector<std::string> launch_args() {
    Host* h = host();
    return h ? h->launch_args() : std::vector<std::string>{};
}

// Text that may hold bytes that are not UTF-8, with those replaced for display.
Json display_text(const std::string& s) { return Json::parse(compact_json(Json(s))); }

template <size_t N>
Json string_array(const std::array<std::string_view, N>& list) {
    Json a = Json::array();
    for (auto v : list) a.push_back(std::string(v));
    return a;
}
}  // namespace

CommandResult json_answer(const Json& value) {
    try {
        // The strict handler throws on text that is not UTF-8. Catching that here gives the page
        // the writer's message; left to escape, it would reach run_handler and be reported as a
        // panicked task.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

CommandResult core_info(const CommandCall&, const ArgReader&) {
    log_timing("giao dien: goi lenh dau tien (core_info)");
    Json out = Json::object();
    out["name"] = std::string(PRODUCT_NAME);
    out["version"] = std::string(PRODUCT_VERSION);
    out["identifier"] = std::string(APP_IDENTIFIER);
    // A folder name may hold bytes that are not UTF-8. Stored raw, they would make json_answer
    // refuse the whole answer, hence display_text here and for the start page.
    out["dataDir"] = display_text(data_dir().string());
    out["accents"] = string_array(ACCENTS);
    out["themes"] = string_array(THEMES);
    // Set up front so that the key is present, as null, even when no page argument was given.
    out["startPage"] = nullptr;
    for (const std::string& a : launch_args()) {
        // The prefix is 7 characters long: "--page=ai" yields "ai" and a bare "--page=" yields an
        // empty string. The first match wins.
        if (a.size() >= 7 && a.starts_with("--page=")) {
            out["startPage"] = display_text(a.substr(7));
            break;
        }
    }
    return json_answer(out);
}

CommandResult ui_ready(const CommandCall&, const ArgReader&) {
    log_timing("giao dien: ui_ready (hien cua so)");
    if (Host* h = host()) h->start_fit_check();
    return std::string(kNull);
}

CommandResult settings_get(const CommandCall&, const ArgReader&) { return settings_to_json(current_settings()); }

CommandResult settings_set(const CommandCall&, const ArgReader& args) {
    // Any JSON value passes this step, null included; only a missing key or an unreadable payload
    // fails. The answer is built from the settings that applying the patch returns.
    auto patch = args.required_json("patch");
    if (!patch) return std::unexpected(patch.error());
    return settings_to_json(apply_settings_patch(*patch));
}

CommandResult i18n_get(const CommandCall&, const ArgReader& args) {
    auto asked = args.optional_text("lang");
    if (!asked) return std::unexpected(asked.error());
    // A missing or null `lang`, or a text that is not a language code, falls back to the current
    // language. A value of another type has already failed above.
    std::string lang = *asked && is_language_code(**asked) ? **asked : current_language();
    Json out = Json::object();
    out["lang"] = lang;
    out["dict"] = language_table_map(language_table(lang));
    // Sent whatever the chosen language is, so for "vi" the answer holds the same table twice.
    out["fallback"] = language_table_map(language_table("vi"));
    Json langs = Json::array();
    for (const Language& l : LANGUAGES) {
        Json row = Json::object();
        row["code"] = std::string(l.code);
        row["name"] = std::string(l.name);
        langs.push_back(std::move(row));
    }
    out["languages"] = std::move(langs);
    return json_answer(out);
}

CommandResult win_action(const CommandCall& call, const ArgReader& args) {
    // Checked before the arguments are read, so a call without a window gets this text even if
    // `action` is missing too.
    if (!call.window) return std::unexpected(std::string("current webview is not a WebviewWindow"));
    auto action = args.required_text("action");
    if (!action) return std::unexpected(action.error());
    if (Host* h = host()) {
        const std::string& w = *call.window;
        if (*action == "min") h->minimize_window(w);
        else if (*action == "max") h->toggle_maximize_window(w);
        else if (*action == "close") h->request_close_window(w);
        else if (*action == "hide") h->hide_window(w);
    }
    // An action other than the four above does nothing and is still answered with null, as is a
    // call made while no host is registered.
    return std::string(kNull);
}

CommandResult open_data_dir(const CommandCall&, const ArgReader&) {
    // Not waited for; a failure to start the file manager is ignored.
    (void)platform::spawn_detached("xdg-open", {data_dir().string()});
    return std::string(kNull);
}

CommandResult quit_app(const CommandCall&, const ArgReader&) {
    if (Host* h = host()) h->quit(0);
    return std::string(kNull);
}

CommandResult ai_start_provider(const CommandCall&, const ArgReader&) {
    auto id = find_provider_arg(launch_args());
    // The id goes through json_answer to become a quoted JSON string; when there is none, the page
    // receives null rather than a failure.
    return id ? json_answer(Json(*id)) : CommandResult(std::string(kNull));
}

}  // namespace vonu::commands
