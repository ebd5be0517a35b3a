/*
 * Drives the AI commands through the in-process host and checks their replies against what was
 * really stored: the config file, the key store and the sync database. Expected failure texts are
 * mostly obtained by calling the underlying function directly, so the tests hold that a command
 * passes such text on unchanged. The last two tests use dispatch_command instead of call(),
 * because they need several commands in flight at once. The config, the keys and the pack flags
 * outlive a single test, so tests set or clear what they depend on.
 */
#include <filesystem>

#include <sqlite3.h>

#include "ai/ai_config.h"
#include "ai/ask.h"
#include "ai/keys.h"
#include "ai/pack_installer.h"
#include "test_host.h"

namespace fs = std::filesystem;
using namespace vonu;
using vonu::test::CommandTest;

namespace {
// Returns a copy of the provider object with this id, or a JSON null when the list has none.
Json entry(const Json& list, const std::string& id) {
    for (const Json& p : list.at("providers"))
        if (p.at("id") == id) return p;
    return nullptr;
}

// Flattens the sync table to one line per row, key then data, so a test can search it as text. A
// row with key a and data {} becomes "a {}". If the database cannot be opened or the query cannot
// be prepared, the result is empty, and a search in it finds nothing.
std::string sync_rows_text(const fs::path& db_file) {
    sqlite3* db = nullptr;
    std::string out;
    // Read-only mode without the create flag keeps this check from making the database whose
    // existence the tests look at.
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key || ' ' || data FROM sync_state ORDER BY key", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "\n";
            sqlite3_finalize(st);
        }
    }
    // SQLite may hand back a handle even when opening fails, so the close stands outside the
    // success branch. Closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// The -wal and -shm files go too, since SQLite could otherwise apply an old log to a new database.
// A file that is not there is no error for fs::remove.
void remove_db() {
    for (const char* n : {"app.db", "app.db-wal", "app.db-shm"}) fs::remove(test::app_data_dir() / n);
}
}  // namespace

TEST_F(CommandTest, AiConfigAndKeySet) {
    auto list = call("ai_config");
    ASSERT_TRUE(list.has_value()) << list.error();
    Json l = Json::parse(*list);
    // The first member is compared by name, so the order of the keys in the reply is part of the
    // contract.
    EXPECT_EQ(l.begin().key(), "default");
    EXPECT_EQ(l.at("providers").size(), 6u);

    // The blanks and the tab around the key must be trimmed before storing: the hint shows the
    // last four characters, 1234, and read_provider_key returns the bare key.
    auto stored = call("ai_key_set", R"({"provider": "openai", "key": "  sk-abcdefghijklmnop1234 \t"})");
    ASSERT_TRUE(stored.has_value()) << stored.error();
    Json openai = entry(Json::parse(*stored), "openai");
    EXPECT_EQ(openai.at("hasKey"), true);
    EXPECT_EQ(openai.at("keyHint"), "••••1234");
    EXPECT_EQ(stored->find("sk-abcdefghijklmnop1234"), std::string::npos) << "the key never leaves";
    EXPECT_EQ(read_provider_key("openai"), "sk-abcdefghijklmnop1234");

    // A key of only blanks removes the stored key.
    auto removed = call("ai_key_set", R"({"provider": "openai", "key": "   "})");
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(entry(Json::parse(*removed), "openai").at("hasKey"), false);
    EXPECT_EQ(read_provider_key("openai"), std::nullopt);

    // The work's own failure text, unchanged.
    auto bad = call("ai_key_set", R"({"provider": "nope", "key": "k"})");
    ASSERT_FALSE(bad.has_value());
    // The direct call repeats the same refused input, so the test follows any change of wording.
    EXPECT_EQ(bad.error(), set_provider_key("nope", "k").error());
}

TEST_F(CommandTest, CustomAddressWithTheSuffixKeepsItsHostAndTakesAKey) {
    // A host named "chat" must survive the removal of a trailing "/chat/completions".
    test::ScopedEnv dev_id("VONU_AI_DEV_ID", "cmd-suffix-" + std::to_string(::getpid()));
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"https://chat/completions", "https://chat/completions"},
        {"https://chat/completions/", "https://chat/completions"},
        {"https://llm.example.test/chat/completions", "https://llm.example.test"},
        {"https://llm.example.test/chat/completions/", "https://llm.example.test"},
    };
    for (const auto& c : cases) {
        Json patch = {{"patch", {{"providers", {{"custom", {{"baseUrl", c.typed}}}}}}}};
        auto saved = call("ai_config_set", patch.dump());
        ASSERT_TRUE(saved.has_value()) << c.typed << ": " << saved.error();
        EXPECT_EQ(entry(Json::parse(*saved), "custom").at("baseUrl"), std::string(c.shown)) << c.typed;
        // Asks again with a second command, because the reply to the save alone would not show
        // that the shortened address was stored.
        EXPECT_EQ(entry(Json::parse(*call("ai_config")), "custom").at("baseUrl"), std::string(c.shown)) << c.typed;

        auto keyed = call("ai_key_set", R"({"provider": "custom", "key": "custom-key-42"})");
        ASSERT_TRUE(keyed.has_value()) << c.typed << ": " << keyed.error();
        EXPECT_EQ(entry(Json::parse(*keyed), "custom").at("hasKey"), true) << c.typed;
        EXPECT_EQ(read_provider_key("custom"), "custom-key-42") << c.typed;
        // A blank key removes the stored one, so hasKey in the next round cannot be left over from
        // this one.
        ASSERT_TRUE(call("ai_key_set", R"({"provider": "custom", "key": ""})").has_value());
    }
}

TEST_F(CommandTest, AiConfigSetSavesThenRefreshesTheSyncStore) {
    // Starting without a database lets its absence after the failed save prove something, and
    // means that rows found later come from this test's save.
    remove_db();
    const char* bad_patch = R"({"providers": {"nope": {"model": "x"}}})";
    auto failed = call("ai_config_set", std::string(R"({"patch": )") + bad_patch + "}");
    ASSERT_FALSE(failed.has_value());
    // The bare patch goes straight to the save function, while the command received it wrapped in
    // a patch member. Both must fail with the same text.
    EXPECT_EQ(failed.error(), save_ai_config_patch(Json::parse(bad_patch)).error());
    EXPECT_FALSE(fs::exists(test::app_data_dir() / "app.db")) << "a failed save leaves the sync store alone";

    auto saved = call("ai_config_set", R"({"patch": {"providers": {"gemini": {"model": "gemini-test-model"}}}})");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(entry(Json::parse(*saved), "gemini").at("model"), "gemini-test-model");
    EXPECT_NE(test::read_text(ai_config_path()).find("gemini-test-model"), std::string::npos);
    EXPECT_NE(sync_rows_text(test::app_data_dir() / "app.db").find("gemini-test-model"), std::string::npos)
        << sync_rows_text(test::app_data_dir() / "app.db");
}

TEST_F(CommandTest, AiConfigSetKeepsOtherProgramsNumberTexts) {
    // A parse into ordinary numbers would lose these texts: the 30-digit integer does not fit in
    // 64 bits, 1E2 would come back as 100.0 or similar, and -0 could lose its sign. The save must
    // also keep the foreign member and put the new one after it.
    test::write_text(ai_config_path(), R"({"other": [123456789012345678901234567890, 1E2, -0]})");
    auto saved = call("ai_config_set", R"({"patch": {"default": "gemini"}})");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(test::read_text(ai_config_path()),
              "{\n  \"other\": [\n    123456789012345678901234567890,\n    1E2,\n    -0\n  ],\n"
              "  \"default\": \"gemini\"\n}");
}

TEST_F(CommandTest, AiTestRepliesWithTheTestsOwnText) {
    // Two calls in a row both run and each gets its own reply.
    std::vector<CommandResult> replies;
    for (const char* p : {"anthropic", "nope"}) {
        CommandCall c;
        c.name = "ai_test";
        c.args_json = std::string(R"({"provider": ")") + p + "\"}";
        // The callback runs while pump_until drains the window queue, so pushing to replies needs
        // no lock.
        c.reply = [&](CommandResult r) { replies.push_back(std::move(r)); };
        ASSERT_TRUE(dispatch_command(std::move(c)));
    }
    ASSERT_TRUE(host_.pump_until([&] { return replies.size() == 2; }));
    std::vector<std::string> errors;
    for (auto& r : replies) {
        ASSERT_FALSE(r.has_value());
        errors.push_back(r.error());
    }
    // Either call may finish first, so both lists are sorted and compared as sets of texts.
    std::sort(errors.begin(), errors.end());
    std::vector<std::string> want{run_provider_test("anthropic").error(), run_provider_test("nope").error()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(errors, want);
}

TEST_F(CommandTest, WorkerRepliesComeInCompletionOrder) {
    // A stand-in nvidia-smi that answers only once the test lets it.
    fs::path go = test::app_data_dir() / "gpu.go";
    fs::path started = test::app_data_dir() / "gpu.started";
    // A leftover go file would let the script answer at once, and a leftover started file would
    // end the wait below before the probe runs.
    fs::remove(go);
    fs::remove(started);
    // The script reports that it runs, then polls for the go file. It gives up after 600 rounds of
    // 0.1 s, about a minute, which is below the 120 s guard of pump_until.
    test::ScriptOnPath gpu(test::app_data_dir() / "gpu-bin", "nvidia-smi",
                           "touch '" + started.string() + "'\nn=0\nwhile [ ! -e '" + go.string() +
                               "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\necho 'NVIDIA Test Card, 8192'\n");

    // A job runs when pack_status is asked and ends while the card is probed:
    // the answer, which comes after the job's end, must not call it running.
    PackJobFlags& flags = pack_job_flags();
    flags.busy = true;
    std::vector<std::string> order;
    std::string status;
    CommandCall slow;
    slow.name = "pack_status";
    slow.reply = [&](CommandResult r) {
        order.push_back("pack_status");
        status = r.value_or("");
    };
    ASSERT_TRUE(dispatch_command(std::move(slow)));
    // Only once the probe is known to be running is the second command sent, so the slow one is
    // certainly under way when the fast one overtakes it.
    ASSERT_TRUE(host_.pump_until([&] { return fs::exists(started); }));
    CommandCall fast;
    fast.name = "ai_config";
    fast.reply = [&](CommandResult) { order.push_back("ai_config"); };
    ASSERT_TRUE(dispatch_command(std::move(fast)));
    ASSERT_TRUE(host_.pump_until([&] { return order.size() == 1; }));
    EXPECT_EQ(order, std::vector<std::string>{"ai_config"});
    // The flag must drop before the go file is written. The probe can only end after that, so an
    // answer that still says busy would have read the flag too early.
    flags.busy = false;
    { std::ofstream(go.string()) << "go"; }
    ASSERT_TRUE(host_.pump_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"ai_config", "pack_status"}));

    Json st = Json::parse(status);
    std::vector<std::string> keys;
    for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"local", "dir", "busy", "gpu", "vramMb", "total"}));
    EXPECT_EQ(st.at("busy"), false);
    EXPECT_NE(status.find("NVIDIA Test Card"), std::string::npos) << status;
}
