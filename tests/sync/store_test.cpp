/*
 * Checks that opening the sync store brings the table sync_state in app.db into line with a
 * provider list and the time of ai.json. The store calls back for the list during open, so a test
 * changes the fixture's Providers member, opens the store again and compares the rows as text.
 * Expected stamps follow from the file time that touch_config sets, and expected seq values from
 * the writes made so far. A separate Db connection prepares and inspects the tables.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <limits>

#include "sync/sync_store.h"
#include "sync_support.h"

using namespace vonu;
using vonu::test::Db;
using vonu::test::TempDir;

namespace {

// A provider list of the shape the AI component builds, reduced to the
// members the store reads.
struct Providers {
    // Starts equal to the defaultModel that list() gives for openai, and the other members start
    // empty or null, so an untouched Providers yields no row.
    std::string openai_model = "gpt-default";
    std::string custom_model, custom_base;
    Json def = nullptr;

    Json list() const {
        Json l = Json::object();
        l["default"] = def;
        Json ps = Json::array();
        auto entry = [](std::string id, std::string model, std::string def_model, std::string base) {
            Json e = Json::object();
            e["id"] = id;
            e["model"] = model;
            e["defaultModel"] = def_model;
            e["baseUrl"] = base;
            return e;
        };
        // The default model of custom is empty, so setting custom_model is enough for a row. The
        // local entry differs from its default as well, which shows that a difference alone does
        // not make one.
        ps.push_back(entry("openai", openai_model, "gpt-default", "https://api.openai.test/v1"));
        ps.push_back(entry("gemini", "gem-default", "gem-default", "https://gemini.test"));
        ps.push_back(entry("custom", custom_model, "", custom_base));
        ps.push_back(entry("local", "whatever", "other", ""));  // never a row
        ps.push_back(entry("", "x", "y", ""));                  // an empty id is passed over
        l["providers"] = ps;
        return l;
    }
};

constexpr int64_t kFileMs = 1600000000123;  // 2020-09-13, before any clock this runs on

class SyncStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    Providers p;
    SyncPaths paths() { return {dir.path() / "db", dir.path() / "ai.json"}; }

    // Sets the file time to ms plus a part below one millisecond: 1600000000123 becomes 1600000000
    // s and 123456789 ns, and that extra part must not reach the stamp. The stream is a temporary
    // that closes at the end of its statement; a flush after utimensat would replace the time
    // again.
    void touch_config(int64_t ms) {
        std::ofstream(dir.path() / "ai.json") << "{}";
        timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
        ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000 + 456789;
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() / "ai.json").c_str(), ts, 0), 0);
    }

    // Opens, refreshes and closes a store; the rows of sync_state afterwards.
    std::vector<std::string> refresh() {
        // The lambda reads p when the store calls it, so changes made between two opens are seen.
        // state() runs while the store is still open and finds the rows only if they are
        // committed.
        auto store = open_sync_store_at(paths(), [this] { return p.list(); });
        EXPECT_TRUE(store) << (store ? "" : store.error());
        return state();
    }

    std::vector<std::string> state() {
        Db db(dir.path() / "db" / "app.db");
        return db.rows("SELECT key, at, data, seq FROM sync_state ORDER BY seq");
    }
};

}  // namespace

TEST_F(SyncStoreTest, SchemaBatchPragmasAndTables) {
    EXPECT_EQ(kSyncSchema.size(), 298u);
    auto store = open_sync_store_at(paths(), [this] { return p.list(); });
    ASSERT_TRUE(store) << store.error();
    Db db(dir.path() / "db" / "app.db");
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
    // The fields are name, type, notnull and pk. key is the primary key of sync_state, so a key
    // has one row there; sync_old has no primary key.
    EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('sync_state')"),
              (std::vector<std::string>{"key|TEXT|0|1", "at|INTEGER|1|0", "data|TEXT|1|0", "seq|INTEGER|1|0"}));
    EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('sync_old')"),
              (std::vector<std::string>{"key|TEXT|1|0", "at|INTEGER|1|0", "data|TEXT|1|0", "saved_at|INTEGER|1|0"}));
    // busy_timeout belongs to a connection, not to the file, so it is asked through the store's
    // own handle; db would answer with the 20000 its constructor sets.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(store->connection, "PRAGMA busy_timeout", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 15000);
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_get_autocommit(store->connection), 1);  // no transaction left open
    EXPECT_TRUE(store->patch.is_object() && store->patch.empty());
    EXPECT_TRUE(store->pending.empty());
    EXPECT_EQ(store->providers, p.list());
}

// p still holds gpt-mine after ai.json is removed, so the empty state comes from the missing file
// and not from the list. The second refresh runs on a table that is already empty.
TEST_F(SyncStoreTest, NoConfigFileEmptiesStateKeepsArchive) {
    touch_config(kFileMs);
    p.openai_model = "gpt-mine";
    ASSERT_EQ(refresh().size(), 1u);
    {
        Db db(dir.path() / "db" / "app.db");
        ASSERT_EQ(db.exec("INSERT INTO sync_old VALUES('openai', 1, '{}', 2)"), "");
    }
    std::filesystem::remove(dir.path() / "ai.json");
    EXPECT_TRUE(refresh().empty());
    EXPECT_TRUE(refresh().empty());
    Db db(dir.path() / "db" / "app.db");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_old"), "1");
}

TEST_F(SyncStoreTest, DefaultsWriteNothing) {
    touch_config(kFileMs);
    EXPECT_TRUE(refresh().empty());
}

TEST_F(SyncStoreTest, FirstChangeThenStableThenBackToDefault) {
    touch_config(kFileMs);
    p.openai_model = "gpt-mine";
    EXPECT_EQ(refresh(), (std::vector<std::string>{"openai|1600000000123|{\"model\":\"gpt-mine\"}|1"}));
    // Nothing changed: the canonical texts are equal, seq does not move.
    EXPECT_EQ(refresh(), (std::vector<std::string>{"openai|1600000000123|{\"model\":\"gpt-mine\"}|1"}));
    // Back to the table default: rewritten, not deleted; the stamp grows past the old one.
    p.openai_model = "gpt-default";
    // The file time is still 1600000000123, equal to the stored stamp, so the new stamp is the
    // stored one plus 1; seq goes from 1 to 2.
    EXPECT_EQ(refresh(), (std::vector<std::string>{"openai|1600000000124|{\"model\":\"gpt-default\"}|2"}));
}

// Written rows take the next free seq in turn: 1, 2, 3. In the second pass openai is unchanged and
// keeps its stamp and seq, while custom and default get 4 and 5. Clearing the default stores a
// null provider instead of deleting the row.
TEST_F(SyncStoreTest, CandidateOrderDefaultLastConsecutiveSeq) {
    touch_config(kFileMs);
    p.openai_model = "o";
    p.custom_model = "c";
    p.def = "custom";
    EXPECT_EQ(refresh(), (std::vector<std::string>{
                             "openai|1600000000123|{\"model\":\"o\"}|1",
                             "custom|1600000000123|{\"baseUrl\":\"\",\"model\":\"c\"}|2",
                             "default|1600000000123|{\"provider\":\"custom\"}|3",
                         }));
    p.def = nullptr;
    p.custom_base = "http://10.0.0.2:8080/v1";
    auto rows = refresh();
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "openai|1600000000123|{\"model\":\"o\"}|1",
                        "custom|1600000000124|{\"baseUrl\":\"http://10.0.0.2:8080/v1\",\"model\":\"c\"}|4",
                        "default|1600000000124|{\"provider\":null}|5",
                    }));
}

TEST_F(SyncStoreTest, StampsAgainstClockAndFileTime) {
    // A file dated a year ahead stamps new rows with the clock.
    int64_t before = now_millis();
    // 365 days are 31536000000 ms, more than a 32-bit int holds, hence the LL on the first factor.
    touch_config(before + 365LL * 24 * 3600 * 1000);
    p.openai_model = "a";
    refresh();
    int64_t after = now_millis();
    Db db(dir.path() / "db" / "app.db");
    int64_t at = std::stoll(db.scalar("SELECT at FROM sync_state WHERE key = 'openai'"));
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);

    // A stored row ahead of the clock: its rewrite gets stored at + 1.
    ASSERT_EQ(db.exec("UPDATE sync_state SET at = 9000000000000000 WHERE key = 'openai'"), "");
    // The model has to change, because an equal value is not rewritten and would keep its stamp.
    p.openai_model = "b";
    refresh();
    EXPECT_EQ(db.scalar("SELECT at FROM sync_state WHERE key = 'openai'"), "9000000000000001");

    // At the top of the range the stamp cannot grow; the value is still rewritten.
    ASSERT_EQ(db.exec("UPDATE sync_state SET at = 9223372036854775807 WHERE key = 'openai'"), "");
    // The stored stamp is now the largest int64_t, where adding 1 would overflow.
    p.openai_model = "c";
    refresh();
    EXPECT_EQ(db.scalar("SELECT at, data FROM sync_state WHERE key = 'openai'"),
              "9223372036854775807|{\"model\":\"c\"}");
}

TEST_F(SyncStoreTest, StoredTextThatIsNotJsonIsRewritten) {
    touch_config(kFileMs);
    p.openai_model = "m";
    refresh();
    {
        Db db(dir.path() / "db" / "app.db");
        ASSERT_EQ(db.exec("UPDATE sync_state SET data = 'not json' WHERE key = 'openai'"), "");
    }
    // Opening is what repairs the row: the model is still m, but text that cannot be parsed counts
    // as different. The damaged row's stamp, kFileMs, still counts, so the new one is kFileMs + 1.
    auto store = open_sync_store_at(paths(), [this] { return p.list(); });
    ASSERT_TRUE(store);
    auto rows = load_sync_state(*store);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->at("openai").data, Json::parse("{\"model\":\"m\"}"));
    EXPECT_EQ(rows->at("openai").at, kFileMs + 1);
}

TEST_F(SyncStoreTest, LoadTurnsBadTextIntoNullAndWriteTakesNextSeq) {
    touch_config(kFileMs);
    auto store = open_sync_store_at(paths(), [this] { return p.list(); });
    ASSERT_TRUE(store);
    // The quote and the SQL in the key must be stored as plain text. The row gets seq 1, since the
    // open wrote nothing for the defaults.
    ASSERT_TRUE(write_sync_row(*store, "k'); DROP TABLE sync_state; --", 7, Json::parse("{\"b\":1,\"a\":\"x\"}")));
    ASSERT_TRUE(write_sync_row(*store, "bad", 8, Json::object()));
    ASSERT_TRUE(run_sync_sql(*store, "UPDATE sync_state SET data = '{' WHERE key = 'bad'"));
    // The same key again replaces its row and takes seq 3, one above the highest in use, so two
    // rows remain and bad now comes first.
    ASSERT_TRUE(write_sync_row(*store, "k'); DROP TABLE sync_state; --", 9, Json::parse("[]")));
    auto rows = load_sync_state(*store);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_TRUE(rows->at("bad").data.is_null());
    EXPECT_EQ(rows->at("k'); DROP TABLE sync_state; --").at, 9);
    Db db(dir.path() / "db" / "app.db");
    EXPECT_EQ(db.rows("SELECT key, seq FROM sync_state ORDER BY seq"),
              (std::vector<std::string>{"bad|2", "k'); DROP TABLE sync_state; --|3"}));
}

// The provider list is read while the refresh holds the write lock, so a
// refresh that had to wait sees what the writer before it committed.
TEST_F(SyncStoreTest, ProviderListIsTakenUnderTheWriteLock) {
    touch_config(kFileMs);
    refresh();
    std::string other_writer = "not called";
    // The store's open waits for this callback, so its lock cannot go away meanwhile. A timeout of
    // 0 makes BEGIN IMMEDIATE fail at once instead of after Db's 20000 ms. The starting text tells
    // a callback that did not run from a BEGIN that succeeded, which gives an empty string.
    auto store = open_sync_store_at(paths(), [&] {
        Db db(dir.path() / "db" / "app.db");
        sqlite3_busy_timeout(db.db, 0);
        other_writer = db.exec("BEGIN IMMEDIATE");
        return p.list();
    });
    ASSERT_TRUE(store);
    EXPECT_EQ(other_writer, "database is locked");
}

TEST_F(SyncStoreTest, OpenFailuresGiveTheSystemsText) {
    std::ofstream(dir.path() / "file") << "x";
    std::filesystem::create_directories(dir.path() / "dbdir" / "app.db");
    std::filesystem::create_directories(dir.path() / "junk");
    std::ofstream(dir.path() / "junk" / "app.db") << std::string(4096, 'j');
    struct Case {
        std::filesystem::path folder;
        std::string error;
    };
    // In turn: a regular file where a parent folder is needed, a directory in the place of app.db,
    // and 4096 bytes without a SQLite header. In all three the open must fail before it asks for
    // the provider list.
    const Case cases[] = {
        {dir.path() / "file" / "sub", "Not a directory"},
        {dir.path() / "dbdir", "unable to open database file"},
        {dir.path() / "junk", "file is not a database"},
    };
    for (const Case& c : cases) {
        bool listed = false;
        auto store = open_sync_store_at({c.folder, dir.path() / "ai.json"}, [&] {
            listed = true;
            return p.list();
        });
        ASSERT_FALSE(store) << c.folder;
        EXPECT_EQ(store.error(), c.error);
        EXPECT_FALSE(listed);
    }
    // A file that is not a database is left as it was.
    EXPECT_EQ(test::read_text(dir.path() / "junk" / "app.db"), std::string(4096, 'j'));
}

TEST(SyncStoreHelpers, DomainEntriesAndClock) {
    EXPECT_TRUE(check_sync_domain("providers"));
    EXPECT_EQ(check_sync_domain("Providers").error(), "khong co muc sync 'Providers'");
    EXPECT_EQ(check_sync_domain("").error(), "khong co muc sync ''");

    // The numeric id 5 is passed over, and of the two openai entries the first, with n 1, is
    // returned. Matching is case-sensitive, and a list of the wrong shape gives no entry.
    Json list = Json::parse(R"({"providers":[{"id":"openai","n":1},{"id":5},{"id":"openai","n":2},{"id":"custom"}]})");
    EXPECT_EQ(find_provider_entry(list, "openai"), Json::parse(R"({"id":"openai","n":1})"));
    EXPECT_EQ(find_provider_entry(list, "custom"), Json::parse(R"({"id":"custom"})"));
    EXPECT_FALSE(find_provider_entry(list, "OpenAI"));
    EXPECT_FALSE(find_provider_entry(list, ""));
    EXPECT_FALSE(find_provider_entry(Json::parse(R"({"providers":{"id":"openai"}})"), "openai"));
    EXPECT_FALSE(find_provider_entry(Json::parse("[]"), "openai"));
    EXPECT_TRUE(entry_has_id(Json::parse(R"({"id":"x"})"), "x"));
    EXPECT_FALSE(entry_has_id(Json::parse(R"({"id":["x"]})"), "x"));
    EXPECT_FALSE(entry_has_id(Json::parse("\"x\""), "x"));

    // Bounds from the same clock: time() reads the coarse clock, which can lag
    // the precise one by a tick across a second's turn.
    const auto wall_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    // now_millis is read between two readings of the clock, so it must lie from lo to hi; all
    // three may fall in the same millisecond.
    int64_t lo = wall_ms();
    int64_t ms = now_millis();
    int64_t hi = wall_ms();
    EXPECT_GE(ms, lo);
    EXPECT_LE(ms, hi);
}
