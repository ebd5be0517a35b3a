/*
 * Builds the JSON document that describes the provider setup, in two stages. The first walks
 * PROVIDERS, fills in what the configuration and the local status can answer, and leaves null
 * markers where a key is needed. The second, read_entry_key, replaces those markers one entry at a
 * time, so a caller of the first stage alone can complete single entries later. A key is reduced
 * to a flag and a hint before it reaches the document.
 */
#include "ai/provider_list.h"

#include "ai/ai_config.h"
#include "ai/keys.h"
#include "ai/pack_dir.h"
#include "ai/provider_table.h"

namespace vonu {

namespace {
constexpr std::string_view kBullets = "••••";

// A missing member and a value that is not an object both give null, so a document of the wrong
// shape needs no handling at the call sites.
Json member_or_null(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? Json(nullptr) : *it;
}
}  // namespace

std::string key_hint(std::string_view key) {
    bool ascii = true;
    for (unsigned char c : key)
        if (c >= 0x80) ascii = false;
    // Four characters of a 12-byte key leave eight hidden. The cut counts bytes, which is why
    // non-ASCII keys are excluded: it could start inside a multi-byte character and yield
    // malformed UTF-8.
    if (key.size() >= 12 && ascii) return std::string(kBullets) + std::string(key.substr(key.size() - 4));
    return std::string(kBullets);
}

Json provider_list_without_keys() { return provider_list_without_keys(load_ai_config()); }

Json provider_list_without_keys(const Json& config) {
    // Read once, so the "local" provider entry and the "local" section below agree within one
    // document.
    const Json local = local_status();

    Json providers = Json::array();
    for (const ProviderInfo& p : PROVIDERS) {
        const std::string model = resolve_model(config, p);
        const std::string base_url = resolve_base_url(config, p);
        // Only these two do not rest on a key; the others wait for read_entry_key.
        Json ready = nullptr;
        if (p.id == "custom")
            ready = !base_url.empty() && !model.empty();
        else if (p.id == "local")
            ready = member_or_null(local, "ready") == Json(true);

        Json entry = Json::object();
        entry["id"] = p.id;
        entry["name"] = p.name;
        entry["model"] = model;
        entry["defaultModel"] = p.default_model;
        entry["baseUrl"] = base_url;
        entry["hasKey"] = nullptr;
        entry["keyHint"] = nullptr;
        entry["ready"] = std::move(ready);
        entry["visible"] = true;
        entry["realtime"] = p.realtime;
        providers.push_back(std::move(entry));
    }

    Json out = Json::object();
    auto def = default_provider(config);
    out["default"] = def ? Json(std::string(*def)) : Json(nullptr);
    out["providers"] = std::move(providers);
    Json local_part = Json::object();
    local_part["ready"] = member_or_null(local, "ready");
    local_part["missing"] = member_or_null(local, "missing");
    local_part["dir"] = member_or_null(local, "dir");
    out["local"] = std::move(local_part);
    return out;
}

void read_entry_key(Json& entry) {
    // Only the marker of an unread key (a null "hasKey") is read.
    if (!entry.is_object()) return;
    if (auto it = entry.find("hasKey"); it == entry.end() || !it->is_null()) return;
    const Json id = member_or_null(entry, "id");
    if (!id.is_string()) return;
    const std::string& provider = id.get_ref<const std::string&>();
    const Json base_url = member_or_null(entry, "baseUrl");
    const std::optional<std::string> key =
        read_provider_key_at(provider, base_url.is_string() ? base_url.get_ref<const std::string&>() : "");
    entry["hasKey"] = key.has_value();
    entry["keyHint"] = key ? Json(key_hint(*key)) : Json(nullptr);
    // A custom entry with an address and a model but no key ends with "hasKey" false and "ready"
    // still true.
    if (provider != "custom" && provider != "local") entry["ready"] = key.has_value();
}

Json provider_list() {
    Json list = provider_list_without_keys();
    for (Json& entry : list["providers"]) read_entry_key(entry);
    return list;
}

}  // namespace vonu
