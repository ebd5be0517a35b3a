#pragma once
// The sync store: the tables sync_state and sync_old in app.db, reached
// through a connection of its own (WAL, BEGIN IMMEDIATE, 15 s busy time-out)
// so any number of sync processes and the windowed program can share the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/canonical.h"
#include "util/json.h"

struct sqlite3;

namespace vonu {

// The schema batch, run at every open (298 bytes).
inline constexpr std::string_view kSyncSchema =
    "PRAGMA journal_mode=WAL;\n"
    "             CREATE TABLE IF NOT EXISTS sync_state(key TEXT PRIMARY KEY, at INTEGER NOT NULL, data TEXT NOT "
    "NULL, seq INTEGER NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS sync_old(key TEXT NOT NULL, at INTEGER NOT NULL, data TEXT NOT NULL, "
    "saved_at INTEGER NOT NULL);";

inline constexpr int kSyncBusyTimeoutMs = 15000;

// The open store; move-only, closed by close_sync_store or its destructor.
struct SyncStore {
    Json patch = Json::object();      // ConfigPatch collected by an apply
    std::vector<SyncRecord> pending;  // records an apply accepted, written at its end
    Json providers;                   // ProviderList taken at open; an apply edits this copy
                                      // (keys read on demand: "hasKey" null until then)
    sqlite3* connection = nullptr;

    SyncStore() = default;
    SyncStore(SyncStore&& other) noexcept;
    SyncStore& operator=(SyncStore&& other) noexcept;
    SyncStore(const SyncStore&) = delete;
    SyncStore& operator=(const SyncStore&) = delete;
    ~SyncStore();
};

// Where the store lives and which configuration file dates its rows.
struct SyncPaths {
    std::filesystem::path db_folder;    // APP_DATA_DIR, else <roaming>/vn.vonu.ai
    std::filesystem::path config_file;  // the ai.json of the shared AI configuration
};

// APP_DATA_DIR when set and not empty, else the roaming folder; "khong co APPDATA"
// when no folder can be named.
std::expected<SyncPaths, std::string> sync_store_paths();

// The provider list an open refreshes from; an error (a configuration file
// that is there but cannot be read) fails the open and changes no row.
using ProviderListSource = std::function<std::expected<Json, std::string>()>;

// Locates and opens app.db, creates the tables and refreshes sync_state from
// provider_list_without_keys(); an apply reads a key when a record needs it.
std::expected<SyncStore, std::string> open_sync_store();

// The same with the folder, the configuration file and the provider-list source
// given. The list is taken inside the refresh's write transaction, so a
// concurrent apply cannot be overwritten with settings read before it committed.
std::expected<SyncStore, std::string> open_sync_store_at(const SyncPaths& paths,
                                                         const ProviderListSource& list_providers);

// Releases the patch, the list, the pending records and the connection; writes
// nothing (an open transaction is discarded).
void close_sync_store(SyncStore& store);

struct SyncRow {
    int64_t at = 0;
    Json data;  // null when the stored text is not JSON
};

// "SELECT key, at, data FROM sync_state"; a repeated key keeps the last row.
std::expected<std::map<std::string, SyncRow>, std::string> load_sync_state(SyncStore& store);

// INSERT OR REPLACE of one row with the next seq and the canonical text of data.
std::expected<void, std::string> write_sync_row(SyncStore& store, std::string_view key, int64_t at, const Json& data);

// Runs one statement (or batch) without parameters; the error is SQLite's text.
std::expected<void, std::string> run_sync_sql(SyncStore& store, const char* sql);

// Only "providers" is a sync domain: "khong co muc sync '{}'" otherwise.
std::expected<void, std::string> check_sync_domain(std::string_view id);

// Copy of the first entry of list["providers"] whose "id" is the string id.
std::optional<Json> find_provider_entry(const Json& list, std::string_view id);

// entry["id"] is a string equal to id.
bool entry_has_id(const Json& entry, std::string_view id);

// Wall-clock milliseconds since 1970 (0 before 1970).
int64_t now_millis();

}  // namespace vonu
