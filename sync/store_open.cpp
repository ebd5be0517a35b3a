// The store at its default place, with the provider list of the AI component.
#include "ai/ai_config.h"
#include "ai/provider_list.h"
#include "platform/folders.h"
#include "sync/sync_store.h"

namespace vonu {

std::expected<SyncPaths, std::string> sync_store_paths() {
    if (auto dev = platform::env_nonempty("APP_DATA_DIR")) {
        std::filesystem::path dir(*dev);
        return SyncPaths{dir, dir / "ai.json"};
    }
    auto roaming = platform::roaming_app_data();
    if (!roaming) return std::unexpected(std::string("khong co APPDATA"));
    return SyncPaths{*roaming / "vn.vonu.ai", ai_config_path()};
}

std::expected<SyncStore, std::string> open_sync_store() {
    auto paths = sync_store_paths();
    if (!paths) return std::unexpected(paths.error());
    return open_sync_store_at(*paths, [] { return provider_list(); });
}

}  // namespace vonu
