#include "sync/sync_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "sync/store_sql.h"

namespace vonu {

using namespace sync_detail;

namespace {

// Milliseconds since 1970 of a time given as seconds and nanoseconds.
int64_t millis_of(int64_t sec, int64_t nsec) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (sec > (kMax - 999) / 1000) return kMax;
    return sec * 1000 + nsec / 1000000;
}

struct Candidate {
    std::string key;
    Json value;
    bool differs_from_default = false;
};

std::vector<Candidate> candidates_of(const Json& list) {
    std::vector<Candidate> out;
    if (const Json* providers = member(list, "providers"); providers && providers->is_array()) {
        for (const Json& entry : *providers) {
            std::string id = string_member(entry, "id");
            if (id.empty() || id == "local") continue;
            std::string model = string_member(entry, "model");
            Candidate c;
            c.key = id;
            c.value = Json::object();
            c.value["model"] = model;
            if (id == "custom") {
                std::string base = string_member(entry, "baseUrl");
                c.value["baseUrl"] = base;
                c.differs_from_default = !model.empty() || !base.empty();
            } else {
                const Json* def = member(entry, "defaultModel");
                c.differs_from_default = !(def && def->is_string() && def->get_ref<const std::string&>() == model);
            }
            out.push_back(std::move(c));
        }
    }
    Candidate d;
    d.key = "default";
    d.value = Json::object();
    const Json* def = member(list, "default");
    d.value["provider"] = def ? *def : Json(nullptr);
    d.differs_from_default = def && !def->is_null();
    out.push_back(std::move(d));
    return out;
}

// Failure inside the refresh transaction: roll back; a failing ROLLBACK's text wins.
std::string abandon(SyncStore& store, std::string error) {
    if (auto r = run_sync_sql(store, "ROLLBACK"); !r) return r.error();
    return error;
}

std::expected<void, std::string> refresh_sync_state(SyncStore& store, const std::filesystem::path& config_file,
                                                    const ProviderListSource& list_providers) {
    // The write lock is taken before the settings are read, so a refresh that
    // waited for another process's apply compares against what it committed.
    if (auto r = run_sync_sql(store, "BEGIN IMMEDIATE"); !r) return r;
    auto list = list_providers();
    if (!list) return std::unexpected(abandon(store, list.error()));
    store.providers = std::move(*list);

    struct stat st {};
    if (::stat(config_file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) {
        if (auto r = run_sync_sql(store, "DELETE FROM sync_state"); !r) return std::unexpected(abandon(store, r.error()));
        return run_sync_sql(store, "COMMIT");
    }
    int64_t file_ms = millis_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    int64_t t = std::min(now_millis(), file_ms);

    auto rows = load_sync_state(store);
    if (!rows) return std::unexpected(abandon(store, rows.error()));

    for (const Candidate& c : candidates_of(store.providers)) {
        auto it = rows->find(c.key);
        int64_t at;
        if (it != rows->end()) {
            if (canonical_json(it->second.data) == canonical_json(c.value)) continue;
            // A stamp already at the top of the range cannot grow; it stays.
            int64_t next = it->second.at == std::numeric_limits<int64_t>::max() ? it->second.at : it->second.at + 1;
            at = std::max(next, t);
        } else {
            if (!c.differs_from_default) continue;
            at = t;
        }
        if (auto w = write_sync_row(store, c.key, at, c.value); !w) return std::unexpected(abandon(store, w.error()));
    }
    return run_sync_sql(store, "COMMIT");
}

}  // namespace

SyncStore::SyncStore(SyncStore&& other) noexcept
    : patch(std::move(other.patch)),
      pending(std::move(other.pending)),
      providers(std::move(other.providers)),
      connection(std::exchange(other.connection, nullptr)) {}

SyncStore& SyncStore::operator=(SyncStore&& other) noexcept {
    if (this != &other) {
        close_sync_store(*this);
        patch = std::move(other.patch);
        pending = std::move(other.pending);
        providers = std::move(other.providers);
        connection = std::exchange(other.connection, nullptr);
    }
    return *this;
}

SyncStore::~SyncStore() { close_sync_store(*this); }

std::expected<SyncStore, std::string> open_sync_store_at(const SyncPaths& paths,
                                                         const ProviderListSource& list_providers) {
    std::error_code ec;
    std::filesystem::create_directories(paths.db_folder, ec);
    if (ec) return std::unexpected(ec.message());

    SyncStore store;
    std::string file = (paths.db_folder / "app.db").string();
    int rc = sqlite3_open_v2(file.c_str(), &store.connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db_error(store.connection));  // store's destructor closes
    if (sqlite3_busy_timeout(store.connection, kSyncBusyTimeoutMs) != SQLITE_OK)
        return std::unexpected(db_error(store.connection));
    if (auto r = run_sync_sql(store, kSyncSchema.data()); !r) return std::unexpected(r.error());
    if (auto r = refresh_sync_state(store, paths.config_file, list_providers); !r) return std::unexpected(r.error());
    return store;
}

void close_sync_store(SyncStore& store) {
    store.patch = Json::object();
    store.pending.clear();
    store.providers = Json();
    if (store.connection) {
        sqlite3_close_v2(store.connection);
        store.connection = nullptr;
    }
}

std::expected<void, std::string> run_sync_sql(SyncStore& store, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(store.connection, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = err ? err : db_error(store.connection);
        sqlite3_free(err);
        return std::unexpected(text);
    }
    return {};
}

std::expected<std::map<std::string, SyncRow>, std::string> load_sync_state(SyncStore& store) {
    sqlite3* db = store.connection;
    Stmt st;
    if (auto r = prepare(db, "SELECT key, at, data FROM sync_state", st); !r) return std::unexpected(r.error());
    std::map<std::string, SyncRow> rows;
    for (;;) {
        int rc = sqlite3_step(st.s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(db_error(db));
        SyncRow row;
        row.at = sqlite3_column_int64(st.s, 1);
        auto parsed = parse_sync_json(column_text(st, 2));
        row.data = parsed ? std::move(*parsed) : Json(nullptr);
        rows[column_text(st, 0)] = std::move(row);
    }
    return rows;
}

std::expected<void, std::string> write_sync_row(SyncStore& store, std::string_view key, int64_t at, const Json& data) {
    sqlite3* db = store.connection;
    Stmt st;
    auto r = prepare(db,
                     "INSERT OR REPLACE INTO sync_state(key, at, data, seq) VALUES(?1, ?2, ?3, "
                     "(SELECT COALESCE(MAX(seq), 0) + 1 FROM sync_state))",
                     st);
    if (r) r = bind_text(db, st, 1, key);
    if (r) r = bind_int(db, st, 2, at);
    if (r) r = bind_text(db, st, 3, canonical_json(data));
    if (r) r = step_done(db, st);
    return r;
}

std::expected<void, std::string> check_sync_domain(std::string_view id) {
    if (id == "providers") return {};
    return std::unexpected(fmt::format("khong co muc sync '{}'", id));
}

bool entry_has_id(const Json& entry, std::string_view id) {
    const Json* v = member(entry, "id");
    return v && v->is_string() && v->get_ref<const std::string&>() == id;
}

std::optional<Json> find_provider_entry(const Json& list, std::string_view id) {
    const Json* providers = member(list, "providers");
    if (!providers || !providers->is_array()) return std::nullopt;
    for (const Json& entry : *providers)
        if (entry_has_id(entry, id)) return entry;
    return std::nullopt;
}

int64_t now_millis() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return millis_of(ts.tv_sec, ts.tv_nsec);
}

}  // namespace vonu
