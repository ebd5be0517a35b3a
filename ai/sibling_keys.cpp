/*
 * Copies keys left by the sibling programs into the shared store, one provider at a time. The
 * Gemini key comes from settings files in a list of folders, the other two from stored
 * credentials. A provider is marked only after its key is in the store, so a failed or fruitless
 * attempt is repeated on the next call.
 */
#include "ai/sibling_keys.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_config.h"
#include "ai/keys.h"
#include "ai/provider_table.h"
#include "platform/folders.h"

namespace vonu {

namespace {

namespace fs = std::filesystem;

// Folders where Folivex kept data/settings.json, most specific first.
std::vector<fs::path> folivex_folders() {
    std::vector<fs::path> out;
    auto roaming = platform::roaming_app_data();
    if (!roaming) return out;
    // Orvane may name the folder of its Folivex module.
    if (auto settings = read_json_object_file(*roaming / "vn.vonu.orvane" / "settings.json")) {
        const Json* node = &*settings;
        // Walks app, then modules_cfg, then fovix. A missing or non-object step clears node, and
        // only the fixed folders below are used.
        for (const char* name : {"app", "modules_cfg", "fovix"}) {
            auto it = node->find(name);
            if (it == node->end() || !it->is_object()) {
                node = nullptr;
                break;
            }
            node = &*it;
        }
        if (node) {
            auto dir = node->find("dataDir");
            if (dir != node->end() && dir->is_string() && !dir->get_ref<const std::string&>().empty())
                out.emplace_back(dir->get<std::string>());
        }
    }
    out.push_back(*roaming / "VONU Folivex");
    out.push_back(*roaming / "Folivex");
    out.push_back(*roaming / "folivex-desktop");
    return out;
}

std::optional<std::string> folivex_gemini_key() {
    for (const fs::path& folder : folivex_folders()) {
        auto settings = read_json_object_file(folder / "data" / "settings.json");
        // An unreadable file, or one without a usable key, moves on to the next folder; the first
        // non-blank key wins.
        if (!settings) continue;
        auto it = settings->find("gemini_api_key");
        if (it == settings->end() || !it->is_string()) continue;
        auto key = trim_white_space(it->get_ref<const std::string&>());
        if (!key.empty()) return std::string(key);
    }
    return std::nullopt;
}

std::optional<std::string> old_key(std::string_view provider) {
    if (provider == "gemini") return folivex_gemini_key();
    // Every provider but "anthropic" gets the OpenAI target here, so a new provider needs its own
    // case.
    const char* target = provider == "anthropic" ? "VONU Orvane:ai:anthropic" : "VONU Orvane:tellavo:openai";
    auto cred = read_credential(target);
    if (!cred) return std::nullopt;
    return std::move(cred->key);
}

void mark_migrated(std::string_view provider) {
    (void)rewrite_ai_config([&](Json& work) {
        // Creates the object only when absent, so marks of other providers survive.
        if (!work.contains("migrated")) work["migrated"] = Json::object();
        Json& migrated = work["migrated"];
        if (migrated.is_object()) migrated[std::string(provider)] = true;
    });
}

}  // namespace

void migrate_sibling_keys() {
    if (dev_data_dir()) return;
    const Json config = load_ai_config();
    const Json migrated = config.contains("migrated") ? config["migrated"] : Json::object();
    for (std::string_view provider : {"anthropic", "openai", "gemini"}) {
        if (migrated.is_object()) {
            auto it = migrated.find(std::string(provider));
            // Only a boolean true counts as done; 1 or "true" does not.
            if (it != migrated.end() && *it == Json(true)) continue;
        }
        // A key already in the store is never replaced by an old one. Marking it as well keeps the
        // old key from coming back if the user later deletes the current one.
        if (read_provider_key(provider)) {
            mark_migrated(provider);
            continue;
        }
        auto key = old_key(provider);
        if (!key) continue;
        // A failed write skips the mark, so the old key is tried again next time.
        if (!set_provider_key(provider, *key)) continue;
        write_ai_log(fmt::format("da chep khoa cu: {}", provider));
        mark_migrated(provider);
    }
}

}  // namespace vonu
