// The store at its default place, with the provider list of the AI component.
#include "ai/ai_config.h"
#include "ai/provider_list.h"
#include "core/data_dir.h"
#include "sync/sync_store.h"

namespace vonu {

std::expected<SyncPaths, std::string> sync_store_paths() {
    // The windowed mode's data folder holds app.db; with APP_DATA_DIR set,
    // ai_config_path() lies in that same folder.
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return SyncPaths{*dir, ai_config_path()};
}

std::expected<SyncStore, std::string> open_sync_store() {
    auto paths = sync_store_paths();
    if (!paths) return std::unexpected(paths.error());
    // No row holds anything derived from a key: the keyring is asked only when
    // an applied record needs to know whether a key is stored (apply_sync).
    // A configuration that cannot be read is not one that sets nothing: taking
    // it for that would stamp every default as a newer, winning setting.
    return open_sync_store_at(*paths, []() -> std::expected<Json, std::string> {
        auto config = read_ai_config();
        if (!config) return std::unexpected(config.error());
        return provider_list_without_keys(*config);
    });
}

}  // namespace vonu
