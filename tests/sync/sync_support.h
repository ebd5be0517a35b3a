#pragma once
// Shared helpers of the sync suites: temporary folders and a plain SQLite
// connection of the test's own for preparing and inspecting app.db.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/env.h"

namespace vonu::test {

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 20000);
    }
    ~Db() { sqlite3_close_v2(db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs sql; returns SQLite's error text, or "" on success.
    std::string exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        std::string text = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        return text;
    }

    // Every row of a query, columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) line += '|';
                const unsigned char* t = sqlite3_column_text(st, i);
                line += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        return out;
    }

    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? "<none>" : r.front();
    }
};

}  // namespace vonu::test
