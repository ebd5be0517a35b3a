#include <gtest/gtest.h>

#include "core/app_db.h"
#include "core/data_dir.h"
#include "core_support.h"

namespace fs = std::filesystem;
using namespace vonu;
using vonu::test::DataDirTest;

namespace {
// A plain connection of the test's own, to prepare and inspect files.
SqliteConn raw_open(const fs::path& p) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    return SqliteConn(db);
}

// ASSERT_EQ returns from this function only, so after a failed statement the calling test still
// goes on.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

std::string scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        // The text belongs to the statement and is gone after sqlite3_finalize(), so it is copied
        // first.
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(st);
    return out;
}

bool has_table(sqlite3* db, const std::string& name) {
    return scalar(db, ("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + name + "'").c_str()) ==
           "1";
}

class AppDbTest : public DataDirTest {
protected:
    fs::path db_path() { return test::test_data_dir() / "case" / "app.db"; }
    void SetUp() override {
        // Must come first: the base class empties the whole data folder, which would take the case
        // folder with it.
        DataDirTest::SetUp();
        fs::create_directories(db_path().parent_path());
    }
};
}  // namespace

TEST_F(AppDbTest, NewFileGetsWalKvAndVersionOne) {
    SqliteConn db = open_app_db_file(db_path());
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(db.get(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(db.get(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(db.get(), "PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(scalar(db.get(), "PRAGMA user_version"), "1");
    EXPECT_TRUE(has_table(db.get(), "kv"));
    // Closed before the file is looked at again through other connections.
    db.reset();

    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [INFO] CSDL: da chay buoc 1")) << lines[0];

    // WAL is a property of the file; a second open runs no step.
    auto other = raw_open(db_path());
    EXPECT_EQ(scalar(other.get(), "PRAGMA journal_mode"), "wal");
    other.reset();
    ASSERT_TRUE(open_app_db_file(db_path()));
    // Still the one line from the first open, so step 1 did not run again.
    EXPECT_EQ(test::log_lines().size(), 1u);
}

TEST_F(AppDbTest, StoredVersionOtherThanZeroRunsNoStep) {
    // Only a stored 0 starts the step; a higher number and a negative one are left alone just like
    // 1.
    for (const char* version : {"1", "7", "-3"}) {
        fs::remove(db_path());
        {
            // The inner scope closes this connection before the code under test opens the file.
            auto prep = raw_open(db_path());
            exec(prep.get(), (std::string("PRAGMA user_version = ") + version).c_str());
        }
        SqliteConn db = open_app_db_file(db_path());
        ASSERT_TRUE(db) << version;
        EXPECT_EQ(scalar(db.get(), "PRAGMA user_version"), version);
        // The missing table shows that the step was really skipped, not just left out of the log.
        EXPECT_FALSE(has_table(db.get(), "kv")) << version;
        EXPECT_TRUE(test::log_lines().empty()) << version;
    }
}

TEST_F(AppDbTest, FileMadeEarlierWithSyncTablesOnly) {
    {
        auto prep = raw_open(db_path());
        // user_version is not set here and so stays 0, which makes the step run on a file that
        // already has tables and rows.
        exec(prep.get(),
             "CREATE TABLE sync_state (key TEXT PRIMARY KEY, at INTEGER, del INTEGER, data TEXT);"
             "CREATE TABLE sync_old (key TEXT, at INTEGER, data TEXT);"
             "INSERT INTO sync_state VALUES ('provider.openai', 5, 0, '{}');"
             "INSERT INTO sync_old VALUES ('provider.openai', 4, '{\"m\":1}');");
    }
    SqliteConn db = open_app_db_file(db_path());
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(db.get(), "PRAGMA user_version"), "1");
    EXPECT_TRUE(has_table(db.get(), "kv"));
    // Joining the columns with '|' lets one scalar() call check the whole row.
    EXPECT_EQ(scalar(db.get(), "SELECT key || '|' || at || '|' || del || '|' || data FROM sync_state"),
              "provider.openai|5|0|{}");
    EXPECT_EQ(scalar(db.get(), "SELECT data FROM sync_old"), "{\"m\":1}");
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [INFO] CSDL: da chay buoc 1"));
}

TEST_F(AppDbTest, UnusableFileLogsOneErrorAndGivesNoConnection) {
    // A text file in place of app.db, and a folder that does not exist.
    const std::string text = "this is not a database, just some text\n";
    {
        std::ofstream out(db_path(), std::ios::binary);
        out << text;
    }
    // SQLite does not read the file on opening it, so the wrong content shows up only at the first
    // statement that needs the file.
    EXPECT_FALSE(open_app_db_file(db_path()));
    EXPECT_EQ(test::read_text(db_path()), text);
    EXPECT_FALSE(open_app_db_file(test::test_data_dir() / "missing" / "app.db"));

    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" [LOI] CSDL loi: file is not a database")) << lines[0];
    // Only the prefix is checked here, as opposed to the full message for the text file.
    EXPECT_NE(lines[1].find(" [LOI] CSDL loi: "), std::string::npos) << lines[1];
}

TEST_F(AppDbTest, LockedDatabaseFailsTheStepAndKeepsVersionZero) {
    // Another connection holds the write lock past the busy time-out.
    auto holder = raw_open(db_path());
    // BEGIN IMMEDIATE takes the write lock at once. The journal mode and table t are committed
    // before it, so the file is already in WAL mode while the lock is held.
    exec(holder.get(), "PRAGMA journal_mode=WAL; CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
    EXPECT_FALSE(open_app_db_file(db_path()));
    exec(holder.get(), "COMMIT");
    // A version raised without its table would make every later start skip the step, so both must
    // be untouched after the failure.
    EXPECT_EQ(scalar(holder.get(), "PRAGMA user_version"), "0");
    EXPECT_FALSE(has_table(holder.get(), "kv"));
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [LOI] CSDL loi: database is locked"), std::string::npos) << lines[0];
    // The next start runs the step.
    EXPECT_TRUE(open_app_db_file(db_path()));
}

TEST_F(DataDirTest, AppDbHoldsTheFirstConnection) {
    // Needs a process in which open_app_db() has not yet run: without a connection the callback is
    // not called and the result is false.
    EXPECT_FALSE(with_app_db([](sqlite3*) {}));
    open_app_db();
    std::string file;
    ASSERT_TRUE(with_app_db([&](sqlite3* db) { file = sqlite3_db_filename(db, "main"); }));
    EXPECT_EQ(fs::path(file), test::test_data_dir() / "app.db");
    sqlite3* first = nullptr;
    with_app_db([&](sqlite3* db) { first = db; });
    open_app_db();  // a second open keeps the first connection
    sqlite3* again = nullptr;
    with_app_db([&](sqlite3* db) { again = db; });
    // The pointers are only compared; the connection itself is used inside with_app_db().
    EXPECT_EQ(first, again);
}
