// The apply's commit step inside the test process, on a real app.db and ai.json
// with the AI component's own provider list.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "sync/sync_cli.h"
#include "sync_support.h"

using namespace vonu;
using vonu::test::Db;
using vonu::test::TempDir;

namespace {

// An input file descriptor holding text.
int input_of(const std::string& text) {
    int fd = memfd_create("sync-apply-test", 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

// A commit step that fails ends its transaction at once: the write lock is
// free again before the store is closed, and nothing of the apply remains.
TEST(SyncApply, FailedCommitStepEndsTheTransaction) {
    TempDir dir;
    test::ScopedEnv dev("APP_DATA_DIR", dir.path().string());  // the store and ai.json live there
    struct Case {
        std::string input;
        std::string error;  // empty: the commit step succeeds
    };
    const Case cases[] = {
        {R"({"key":"openai","at":5,"data":{"model":"bad$model"}})", "Tên model có ký tự lạ."},
        {R"({"key":"openai","at":6,"data":{"model":"gpt-good"}})", ""},
        {R"({"key":"elsewhere","at":7,"data":{"model":"x"}})", ""},  // nothing accepted: only COMMIT
    };
    for (const Case& c : cases) {
        auto store = open_sync_store();
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(run_sync_sql(*store, "BEGIN IMMEDIATE"));
        int fd = input_of(c.input + "\n");
        SyncReader in(fd);
        auto counters = apply_sync(*store, "providers", in);
        close(fd);
        ASSERT_TRUE(counters) << counters.error();
        auto done = finish_sync_apply(*store);
        if (c.error.empty()) {
            EXPECT_TRUE(done) << done.error();
        } else {
            ASSERT_FALSE(done) << c.input;
            EXPECT_EQ(done.error(), c.error);
        }
        EXPECT_EQ(sqlite3_get_autocommit(store->connection), 1) << c.input;
        Db other(dir.path() / "app.db");
        sqlite3_busy_timeout(other.db, 0);
        EXPECT_EQ(other.exec("BEGIN IMMEDIATE; ROLLBACK;"), "") << c.input;
    }
    Db db(dir.path() / "app.db");
    EXPECT_EQ(db.rows("SELECT key, at, data, seq FROM sync_state"),
              (std::vector<std::string>{"openai|6|{\"model\":\"gpt-good\"}|1"}));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_old"), "0");
}
