#pragma once
// app.db: the program's own connection, its pragmas and schema steps.
#include <filesystem>
#include <functional>
#include <memory>

#include <sqlite3.h>

namespace vonu {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConn = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens path (read-write, create, URI names, no per-connection mutex; busy
// time-out 5,000 ms; extended result codes), runs the pragma batch and the
// schema steps up from user_version 0, logging "CSDL: da chay buoc {}" per
// step. On any failure logs "CSDL loi: {}" and returns null.
SqliteConn open_app_db_file(const std::filesystem::path& path);

// Opens data_path("app.db") as above and keeps the connection in APP_DB
// (write-once: a connection opened when APP_DB is already filled is closed).
void open_app_db();

// Runs f with the APP_DB connection under its lock; false (f not run) when
// APP_DB is empty.
bool with_app_db(const std::function<void(sqlite3*)>& f);

}  // namespace vonu
