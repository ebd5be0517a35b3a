/*
 * Keeps the current language code behind a lock and looks texts up in two built-in JSON tables.
 * translate copies the code under the lock, then parses and searches without it, trying Vietnamese
 * when the current table has no string for the key.
 */
#include "core/lang.h"

#include <algorithm>
#include <mutex>

#include "core/lang_tables.h"

namespace vonu {

namespace {
std::mutex g_lang_lock;
std::string CURRENT_LANGUAGE;
}  // namespace

bool is_language_code(std::string_view code) {
    return std::any_of(LANGUAGES.begin(), LANGUAGES.end(), [&](const Language& l) { return l.code == code; });
}

std::string current_language() {
    std::lock_guard lock(g_lang_lock);
    return CURRENT_LANGUAGE.empty() ? std::string("vi") : CURRENT_LANGUAGE;
}

void set_language(std::string_view code) {
    std::lock_guard lock(g_lang_lock);
    CURRENT_LANGUAGE = std::string(code);
}

Json language_table(std::string_view code) {
    // Any code but "en" gets Vietnamese, so an unchecked value from set_language still leads to a
    // table.
    auto parsed = parse_json_strict(code == "en" ? LANG_EN_TEXT : LANG_VI_TEXT);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

Json language_table_map(const Json& table) { return table.is_object() ? table : Json::object(); }

std::string translate(std::string_view key) {
    for (const std::string& lang : {current_language(), std::string("vi")}) {
        Json table = language_table(lang);
        auto it = table.find(key);
        if (it != table.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(key);
}

}  // namespace vonu
