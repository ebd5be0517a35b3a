/*
 * Chooses the data folder, publishes it once for all threads and builds paths under it. Readers
 * take no lock: the folder is written before the release store, and data_dir reads it only after
 * its acquire load sees true.
 */
#include "core/data_dir.h"

#include <atomic>
#include <mutex>

#include "platform/folders.h"

namespace vonu {

namespace {
std::once_flag g_set_once;
std::atomic<bool> g_is_set{false};
std::filesystem::path g_dir;  // written once, before g_is_set is released
}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
    if (auto dir = platform::env_nonempty("APP_DATA_DIR")) return std::filesystem::path(*dir);
    auto roaming = platform::roaming_app_data();
    if (!roaming) return std::unexpected(std::string("khong co APPDATA"));
    return *roaming / "vn.vonu.ai";
}

void set_data_dir(const std::filesystem::path& dir) {
    std::call_once(g_set_once, [&] {
        g_dir = dir;
        g_is_set.store(true, std::memory_order_release);
    });
}

std::filesystem::path data_dir() {
    if (!g_is_set.load(std::memory_order_acquire)) return ".";
    return g_dir;
}

// An absolute name would replace the folder rather than join it.
std::filesystem::path data_path(std::string_view name) { return data_dir() / std::filesystem::path(name); }

}  // namespace vonu
