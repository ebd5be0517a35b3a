// Eight applies and a refresh started together on one app.db.
#ifdef VONU_AI_EXE
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_support.h"
#include "sync/canonical.h"

using namespace vonu;
using vonu::test::Db;
using vonu::test::Machine;
using vonu::test::RunResult;
using vonu::test::Spawned;

TEST(SyncConcurrency, EightAppliesAndARefreshShareOneDatabase) {
    Machine m;
    m.write_config(R"({"providers":{"openrouter":{"model":"start"}}})");
    ASSERT_EQ(m.export_all().code, 0);  // one row, so every apply archives or competes

    // Process i sends records for two providers; per key the highest stamp must win,
    // whatever order the processes take the write lock in.
    const std::vector<std::string> keys{"openai", "anthropic", "gemini", "openrouter"};
    struct Sent {
        std::string key;
        int64_t at;
        std::string model;
    };
    std::vector<std::vector<Sent>> sent(8);
    std::vector<Spawned> applies;
    for (int i = 0; i < 8; ++i) {
        std::string input;
        for (int j = 0; j < 2; ++j) {
            const std::string& key = keys[(i + j) % keys.size()];
            int64_t at = 9000000000000 + i * 10 + j;
            std::string model = "m-" + std::to_string(i) + "-" + std::to_string(j);
            input += "{\"key\":\"" + key + "\",\"at\":" + std::to_string(at) + ",\"del\":false,\"data\":{\"model\":\"" +
                     model + "\"}}\n";
            sent[i].push_back({key, at, model});
        }
        applies.push_back(m.start({"--vonu-sync", "apply", "providers"}, input, "apply" + std::to_string(i)));
    }
    Spawned refresh = m.start({"--vonu-sync", "export", "providers", "--since", "0"}, "", "refresh");

    // A process that waited 15 s in vain for the lock fails whole; the others count.
    std::map<std::string, std::pair<int64_t, std::string>> expected{{"openrouter", {0, "start"}}};  // key -> (at, model)
    for (size_t i = 0; i < applies.size(); ++i) {
        RunResult r = wait_program(applies[i]);
        if (r.code == 0) {
            for (const Sent& x : sent[i])
                if (x.at > expected[x.key].first) expected[x.key] = {x.at, x.model};
            Json summary = Json::parse(r.out);
            EXPECT_EQ(summary["added"], 0);
            EXPECT_EQ(summary["updated"].get<int>() + summary["skipped"].get<int>(), 2) << r.out;
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "database is locked\n");
        }
    }
    RunResult rr = wait_program(refresh);
    EXPECT_TRUE(rr.code == 0 || rr.err == "database is locked\n") << rr.err;

    Db db(m.db_file());
    EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.scalar("SELECT count(*) - count(DISTINCT seq) FROM sync_state"), "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_state WHERE typeof(at) <> 'integer' OR json_valid(data) = 0"), "0");
    Json cfg = m.config();
    for (const auto& [key, want] : expected) {
        std::string row = db.scalar("SELECT at, data FROM sync_state WHERE key = '" + key + "'");
        if (want.first != 0) {
            EXPECT_EQ(row, std::to_string(want.first) + "|{\"model\":\"" + want.second + "\"}") << key;
        }
        EXPECT_NE(row.find("{\"model\":\"" + want.second + "\"}"), std::string::npos) << key;
        // ai.json agrees with the table: no save was overtaken by an older one.
        EXPECT_EQ(cfg["providers"][key]["model"], want.second) << key;
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_state"), std::to_string(expected.size()));
    // Every archived row is a whole earlier value of its key.
    for (const std::string& row : db.rows("SELECT data FROM sync_old"))
        EXPECT_TRUE(parse_sync_json(row) && parse_sync_json(row)->contains("model")) << row;

    // A later refresh finds nothing to change: table and file agree.
    auto before = m.state();
    ASSERT_EQ(m.export_all().code, 0);
    EXPECT_EQ(m.state(), before);
}
#endif
