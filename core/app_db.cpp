/*
 * Opens the program's SQLite file, sets up the schema of a new one and shares one connection
 * across the process. open_app_db goes through open_app_db_file, which logs any failure, and keeps
 * the result in a process-wide holder. Callers then reach it through with_app_db, whose lock keeps
 * two threads from using the connection at once. Until an open has succeeded, with_app_db runs
 * nothing and returns false.
 */
#include "core/app_db.h"

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/log.h"

namespace vonu {

namespace {
// Step n (from 1) brings user_version from n-1 to n.
constexpr std::array<const char*, 1> kSchemaSteps{
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

// WAL mode is stored in the file, but foreign_keys and synchronous last only as long as the
// connection, so the batch runs on every open.
constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;";

std::string db_error(sqlite3* db, int rc) {
    if (db != nullptr) return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

std::expected<void, std::string> exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    std::string text = err != nullptr ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return std::unexpected(text);
}

std::expected<std::int64_t, std::string> user_version(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db, rc));
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        // Copied before the finalize, which may change the connection's error text.
        std::string text = db_error(db, rc);
        sqlite3_finalize(st);
        return std::unexpected(text);
    }
    std::int64_t v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

std::expected<SqliteConn, std::string> open_and_migrate(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so its users must take turns; for
    // the shared one AppDb::lock sees to that.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteConn db(raw);  // closes on every error path
    if (rc != SQLITE_OK) return std::unexpected(db_error(raw, rc));
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_extended_result_codes(raw, 1);
    if (auto r = exec(raw, kPragmas); !r) return std::unexpected(r.error());
    auto version = user_version(raw);
    if (!version) return std::unexpected(version.error());
    if (*version == 0) {
        // The step and its version mark commit together or not at all.
        for (size_t i = 0; i < kSchemaSteps.size(); ++i) {
            size_t step = i + 1;
            // A failure after BEGIN can leave the transaction open; the return closes the
            // connection, which rolls it back.
            auto r = exec(raw, fmt::format("BEGIN; {}; PRAGMA user_version = {}; COMMIT;", kSchemaSteps[i], step));
            if (!r) return std::unexpected(r.error());
            write_log_line("INFO", fmt::format("CSDL: da chay buoc {}", step));
        }
    }
    return db;
}

struct AppDb {
    std::mutex lock;
    SqliteConn conn;
};
AppDb& APP_DB() {
    static AppDb db;
    return db;
}
}  // namespace

SqliteConn open_app_db_file(const std::filesystem::path& path) {
    auto db = open_and_migrate(path);
    if (!db) {
        write_log_line("LOI", fmt::format("CSDL loi: {}", db.error()));
        return nullptr;
    }
    return std::move(*db);
}

void open_app_db() {
    SqliteConn conn = open_app_db_file(data_path("app.db"));
    if (!conn) return;
    AppDb& holder = APP_DB();
    // Locked only after the open, so a slow open holds up no with_app_db call.
    std::lock_guard lock(holder.lock);
    if (!holder.conn) holder.conn = std::move(conn);
}

bool with_app_db(const std::function<void(sqlite3*)>& f) {
    AppDb& holder = APP_DB();
    std::lock_guard lock(holder.lock);
    if (!holder.conn) return false;
    // f runs with a non-recursive mutex held, so it must not call with_app_db or open_app_db.
    f(holder.conn.get());
    return true;
}

}  // namespace vonu
