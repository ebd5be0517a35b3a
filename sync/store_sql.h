#pragma once
// Statement and member helpers shared by the store and the command line.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu::sync_detail {

inline std::string db_error(sqlite3* db) {
    return db ? std::string(sqlite3_errmsg(db)) : std::string("out of memory");
}

// Prepared statement that finalises itself.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s); }
};

inline std::expected<void, std::string> prepare(sqlite3* db, std::string_view sql, Stmt& st) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        return std::unexpected(db_error(db));
    return {};
}

inline std::expected<void, std::string> bind_text(sqlite3* db, Stmt& st, int index, std::string_view text) {
    if (sqlite3_bind_text64(st.s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(db_error(db));
    return {};
}

inline std::expected<void, std::string> bind_int(sqlite3* db, Stmt& st, int index, int64_t value) {
    if (sqlite3_bind_int64(st.s, index, value) != SQLITE_OK) return std::unexpected(db_error(db));
    return {};
}

inline std::expected<void, std::string> step_done(sqlite3* db, Stmt& st) {
    if (sqlite3_step(st.s) != SQLITE_DONE) return std::unexpected(db_error(db));
    return {};
}

// A text column of the current row; NULL reads as the empty text.
inline std::string column_text(Stmt& st, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st.s, col))) : std::string();
}

// The member of an object, or null when absent or not an object.
inline const Json* member(const Json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// The member when it is a string, else the empty text.
inline std::string string_member(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace vonu::sync_detail
