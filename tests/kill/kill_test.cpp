// Every save killed at each of its system calls: the key write, the ai.json
// and settings.json saves of the page commands, and the sync apply. After
// each kill every file and credential is old or new, and the program works.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "tests/support/kill_harness.h"
#include "util/json.h"

using namespace vonu;
using namespace vonu::test;
namespace fs = std::filesystem;

namespace {

// --- the keyring as the test sees it, independent of the program's code ---

const SecretSchema* program_schema() {
    static const SecretSchema s = {
        "vn.vonu.ai.Credential", SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Any item with the target attribute, whatever its schema.
const SecretSchema* any_schema() {
    static const SecretSchema s = {
        "vn.vonu.ai.Credential", SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct Item {
    std::string user, secret;
    bool operator==(const Item&) const = default;
};

std::vector<Item> keyring_items(const std::string& target) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    GError* err = nullptr;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = secret_password_searchv_sync(any_schema(), attrs, flags, nullptr, &err);
    g_hash_table_unref(attrs);
    std::vector<Item> out;
    for (GList* l = found; l; l = l->next) {
        auto* retrievable = static_cast<SecretRetrievable*>(l->data);
        Item item;
        if (GHashTable* a = secret_retrievable_get_attributes(retrievable)) {
            if (auto* u = static_cast<const char*>(g_hash_table_lookup(a, "user"))) item.user = u;
            g_hash_table_unref(a);
        }
        if (SecretValue* v = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, nullptr)) {
            gsize n = 0;
            const gchar* bytes = secret_value_get(v, &n);
            item.secret.assign(bytes, n);
            secret_value_unref(v);
        }
        out.push_back(item);
    }
    g_list_free_full(found, g_object_unref);
    if (err) g_error_free(err);
    return out;
}

void keyring_store(const std::string& target, const std::string& user, const std::string& secret) {
    GError* err = nullptr;
    secret_password_store_sync(program_schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), secret.c_str(), nullptr,
                               &err, "target", target.c_str(), "user", user.c_str(), nullptr);
    if (err) g_error_free(err);
}

void keyring_clear(const std::string& target) {
    secret_password_clear_sync(any_schema(), nullptr, nullptr, "target", target.c_str(), nullptr);
}

// --- runs of the program and the driver ---

std::string dev_id(const std::string& name, const KillRun& run) {
    return "kill-" + std::to_string(::getpid()) + "-" + name + "-" + std::to_string(run.index);
}

fs::path data(const KillRun& run) { return run.dir / "data"; }

ProcessEnv program_env(const fs::path& data_dir, const std::string& id) {
    return {{"APP_DATA_DIR", data_dir.string()}, {"VONU_AI_DEV_ID", id}, {"VONU_AI_DIR", std::nullopt}};
}

// The file saves only read keys, for the provider list; with the keyring each
// run would repeat hundreds of D-Bus calls per index. Without a session bus
// the program reads no key, as on a desktop without a keyring.
ProcessEnv files_only_env(const fs::path& data_dir, const std::string& id) {
    ProcessEnv env = program_env(data_dir, id);
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    return env;
}

ProcessResult driver(const KillRun& run, const ProcessEnv& env, const std::string& command, const std::string& args,
                     const std::string& tag) {
    return run_process({SAVE_DRIVER_EXE, command, args}, env, run.dir / tag);
}

ProcessResult program(const KillRun& run, const ProcessEnv& env, const std::vector<std::string>& args,
                      const std::string& tag, const std::string& input = "") {
    std::vector<std::string> argv{VONU_AI_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path in = run.dir / (tag + ".in");
    write_text(in, input);
    return run_process(argv, env, run.dir / tag, in);
}

std::optional<std::string> file_text(const fs::path& p) {
    if (!fs::exists(p)) return std::nullopt;
    return read_text(p);
}

// Temporary files of saves left in a folder.
std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) out.push_back(name);
    }
    return out;
}

std::string sql_rows(const fs::path& db_file, const std::string& sql, std::string* error) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = "app.db does not open: " + std::string(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return out;
    }
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        *error = "app.db: " + std::string(sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                auto* t = sqlite3_column_text(st, c);
                out += t ? reinterpret_cast<const char*>(t) : "NULL";
                out += '|';
            }
            out += '\n';
        }
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
}

std::string show(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "none"; }

void expect_clean(const KillSummary& s) {
    std::printf("%llu system calls, %llu runs killed, %llu ran to the end\n", s.count, s.killed, s.finished);
    EXPECT_TRUE(s.faults.empty()) << s.faults.size() << " faults of " << s.count << " system calls, first: "
                                  << s.faults.front() << (s.faults.size() > 1 ? "\n" + s.faults[1] : "");
    // The kills did happen (runs differ in their count, a thread's waits
    // most of all, so some end before their index).
    EXPECT_GE(s.killed, s.count / 2) << s.count;
}

constexpr const char* kOldKey = "sk-old-key-1111";
constexpr const char* kNewKey = "sk-new-key-2222";

struct KeyCase {
    const char* name;
    const char* provider;
    const char* config;    // ai.json, "" for none
    const char* old_user;  // user of the stored old key
    const char* new_user;
};

const KeyCase kKeyCases[] = {
    {"replace", "openai", "", "VONU AI", "VONU AI"},
    // The custom key follows its server: the stored item names the old
    // origin, so it is another item than the new one.
    {"custom_moved", "custom", R"({"providers":{"custom":{"baseUrl":"http://127.0.0.1:9/v1","model":"m"}}})",
     "http://127.0.0.1:8", "http://127.0.0.1:9"},
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class KillKeyWrite : public ::testing::TestWithParam<KeyCase> {};

// The credential is written while the old one is in the keyring: at every
// instant the target holds the old key or the new one, and the next write
// leaves only the new one.
TEST_P(KillKeyWrite, KeepsOldOrNewKey) {
    const KeyCase& c = GetParam();
    TempDir base("vonu-kill-key");
    const Item old_item{c.old_user, kOldKey}, new_item{c.new_user, kNewKey};
    auto target = [&](const KillRun& run) {
        return "VONU AI:" + std::string(c.provider) + ":dev-" + dev_id(c.name, run);
    };
    auto env = [&](const KillRun& run) { return program_env(data(run), dev_id(c.name, run)); };
    const std::string args = Json({{"provider", c.provider}, {"key", kNewKey}}).dump();
    KillPlan plan;
    plan.prepare = [&](const KillRun& run) {
        fs::create_directories(data(run));
        if (*c.config) write_text(data(run) / "ai.json", c.config);
        keyring_store(target(run), c.old_user, kOldKey);
    };
    plan.command = [&](const KillRun&) { return std::vector<std::string>{SAVE_DRIVER_EXE, "key_write", args}; };
    plan.start = "--from-mark";
    plan.env = env;
    plan.check = [&](const KillRun& run) -> std::string {
        auto items = keyring_items(target(run));
        if (items.empty()) return "no key left";
        for (const Item& i : items)
            if (!(i == old_item) && !(i == new_item)) return "a key neither old nor new: " + i.user;
        const bool has_new = std::ranges::find(items, new_item) != items.end();
        if (!run.killed && (run.save.code != 0 || items != std::vector<Item>{new_item}))
            return "the finished write did not leave only the new key: " + run.save.err;
        // The next run reads the key the keyring holds for this server.
        ProcessResult read = driver(run, env(run), "key_read", args, "read");
        if (read.code != 0) return "next run failed: " + read.err;
        // A store that the killed write had already sent can still land in
        // the keyring meanwhile; then the read may see it or not.
        items = keyring_items(target(run));
        for (const Item& i : items)
            if (!(i == old_item) && !(i == new_item)) return "a key neither old nor new: " + i.user;
        const bool landed_meanwhile = !has_new && std::ranges::find(items, new_item) != items.end();
        // The old custom key belongs to the former server and counts as none.
        const bool readable = has_new || std::string(c.provider) != "custom";
        if (read.out != (readable ? "key\n" : "none\n") && !(landed_meanwhile && read.out == "key\n"))
            return "next run read " + read.out;
        // A write cut short between its store and its removal leaves two
        // items; the next write leaves the new key alone under the target.
        if (items.size() < 2) return {};
        ProcessResult again = driver(run, env(run), "key_write", args, "again");
        auto after = keyring_items(target(run));
        if (again.code != 0) return "next write failed: " + again.err;
        if (after != std::vector<Item>{new_item})
            return "next write left " + std::to_string(after.size()) + " items";
        return {};
    };
    plan.cleanup = [&](const KillRun& run) { keyring_clear(target(run)); };
    expect_clean(kill_at_every_syscall(plan, base.path()));
}

INSTANTIATE_TEST_SUITE_P(Kill, KillKeyWrite, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two programs storing a key under one target at the same moment (the shared
// targets are written by every sibling program): whichever write lands last,
// the target is never left without a key.
TEST(ConcurrentKeyWrites, NeverLeaveTheTargetEmpty) {
    TempDir base("vonu-key-race");
    const std::string id = "race-" + std::to_string(::getpid());
    const std::string target = "VONU AI:openai:dev-" + id;
    const ProcessEnv env = program_env(base.path() / "data", id);
    fs::create_directories(base.path() / "data");
    const std::vector<std::string> keys{"sk-first-key-1111", "sk-second-key-2222"};
    for (int round = 0; round < 25; ++round) {
        keyring_store(target, "VONU AI", "sk-before-0000");
        std::vector<ProcessResult> results(keys.size());
        {
            std::vector<std::jthread> writers;
            for (size_t i = 0; i < keys.size(); ++i)
                writers.emplace_back([&, i] {
                    const std::string args = Json({{"provider", "openai"}, {"key", keys[i]}}).dump();
                    results[i] = run_process({SAVE_DRIVER_EXE, "key_write", args}, env,
                                             base.path() / ("w" + std::to_string(i)));
                });
        }
        for (const ProcessResult& r : results) ASSERT_EQ(r.code, 0) << r.err;
        const auto items = keyring_items(target);
        ASSERT_EQ(items.size(), 1u) << "round " << round;
        EXPECT_TRUE(items[0].secret == keys[0] || items[0].secret == keys[1]) << items[0].secret;
        keyring_clear(target);
    }
}

namespace {
constexpr const char* kOldConfig = R"({
  "default": "openai",
  "providers": {
    "openai": {
      "model": "gpt-old"
    }
  },
  "sibling": [1, 2]
})";

struct ConfigCase {
    const char* name;
    const char* config;
    std::optional<std::string> kept;  // ai.json.hong before the save
};

const ConfigCase kConfigCases[] = {
    {"valid", kOldConfig, std::nullopt},
    {"damaged", "{\"providers\": {\"openai\": ", "{an older damaged file}"},
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class KillConfigSave : public ::testing::TestWithParam<ConfigCase> {};

// ai_config_set: ai.json and the copy kept of a damaged one are old or new,
// app.db's refreshed rows are whole, and the next save leaves no temporary
// file behind.
TEST_P(KillConfigSave, KeepsOldOrNewFiles) {
    const ConfigCase& c = GetParam();
    const std::string args =
        R"({"patch":{"providers":{"openai":{"model":"gpt-new"},"custom":{"baseUrl":"http://127.0.0.1:9/v1"}},"default":"custom"}})";
    TempDir base("vonu-kill-config");
    auto env = [&](const KillRun& run) { return files_only_env(data(run), dev_id(c.name, run)); };
    auto prepare = [&](const KillRun& run) {
        fs::create_directories(data(run));
        write_text(data(run) / "ai.json", c.config);
        if (c.kept) write_text(data(run) / "ai.json.hong", *c.kept);
    };
    std::string new_config;
    std::optional<std::string> new_kept;
    {
        KillRun ref;
        ref.dir = base.path() / "reference";
        prepare(ref);
        ProcessResult r = driver(ref, env(ref), "ai_config_set", args, "ref");
        ASSERT_EQ(r.code, 0) << r.err;
        new_config = read_text(data(ref) / "ai.json");
        new_kept = file_text(data(ref) / "ai.json.hong");
        ASSERT_NE(new_config, c.config);
    }
    KillPlan plan;
    plan.prepare = prepare;
    plan.command = [&](const KillRun&) {
        return std::vector<std::string>{SAVE_DRIVER_EXE, "ai_config_set", args};
    };
    plan.env = env;
    plan.check = [&](const KillRun& run) -> std::string {
        auto text = file_text(data(run) / "ai.json");
        if (text != c.config && text != new_config) return "ai.json is " + show(text);
        auto kept = file_text(data(run) / "ai.json.hong");
        if (kept != c.kept && kept != new_kept) return "ai.json.hong is " + show(kept);
        if (!run.killed && (run.save.code != 0 || text != new_config)) return "finished save: " + run.save.err;
        std::string error;
        if (fs::exists(data(run) / "app.db")) {
            std::string ok = sql_rows(data(run) / "app.db", "PRAGMA integrity_check", &error);
            if (!error.empty()) return error;
            if (ok != "ok|\n") return "app.db integrity: " + ok;
        }
        ProcessResult exported =
            program(run, env(run), {"--vonu-sync", "export", "providers", "--since", "0"}, "export");
        if (exported.code != 0) return "next export failed: " + exported.err;
        ProcessResult again = driver(run, env(run), "ai_config_set", args, "again");
        if (again.code != 0) return "next save failed: " + again.err;
        if (file_text(data(run) / "ai.json") != new_config) return "next save wrote another file";
        if (file_text(data(run) / "ai.json.hong") != new_kept) return "next save kept another copy";
        if (auto left = temp_files(data(run)); !left.empty()) return "next save left " + left.front();
        return {};
    };
    expect_clean(kill_at_every_syscall(plan, base.path()));
}

INSTANTIATE_TEST_SUITE_P(Kill, KillConfigSave, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// settings_set: settings.json is old or new, the next start reads it and the
// next save leaves no temporary file behind.
TEST(KillSave, SettingsSaveKeepsOldOrNewFile) {
    TempDir base("vonu-kill-settings");
    const std::string old_settings = R"({"theme":"light","lang":"vi","app":{"packSource":"x","mine":[1]}})";
    const std::string args = R"({"patch":{"theme":"system","font_scale":1.2,"app":{"more":true}}})";
    auto env = [&](const KillRun& run) { return files_only_env(data(run), dev_id("settings", run)); };
    std::string new_settings;
    {
        KillRun ref;
        ref.dir = base.path() / "reference";
        fs::create_directories(data(ref));
        write_text(data(ref) / "settings.json", old_settings);
        ProcessResult r = driver(ref, env(ref), "settings_set", args, "ref");
        ASSERT_EQ(r.code, 0) << r.err;
        new_settings = read_text(data(ref) / "settings.json");
        ASSERT_NE(new_settings.find("\"system\""), std::string::npos) << new_settings;
    }
    KillPlan plan;
    plan.prepare = [&](const KillRun& run) {
        fs::create_directories(data(run));
        write_text(data(run) / "settings.json", old_settings);
    };
    plan.command = [&](const KillRun&) { return std::vector<std::string>{SAVE_DRIVER_EXE, "settings_set", args}; };
    plan.env = env;
    plan.check = [&](const KillRun& run) -> std::string {
        auto text = file_text(data(run) / "settings.json");
        if (text != old_settings && text != new_settings) return "settings.json is " + show(text);
        if (!run.killed && (run.save.code != 0 || text != new_settings)) return "finished save: " + run.save.err;
        // The next start loads what the file holds: the patch of {} answers the record.
        ProcessResult next = driver(run, env(run), "settings_set", R"({"patch":{}})", "next");
        if (next.code != 0) return "next run failed: " + next.err;
        const std::string theme = Json::parse(next.out)["theme"];
        if (theme != (text == old_settings ? "light" : "system")) return "next run read theme " + theme;
        ProcessResult again = driver(run, env(run), "settings_set", args, "again");
        if (again.code != 0) return "next save failed: " + again.err;
        if (file_text(data(run) / "settings.json") != new_settings) return "next save wrote another file";
        if (auto left = temp_files(data(run)); !left.empty()) return "next save left " + left.front();
        return {};
    };
    expect_clean(kill_at_every_syscall(plan, base.path()));
}

// The sync apply rewrites ai.json and app.db: each stays old or new, app.db
// passes its integrity check and the next export works.
TEST(KillSave, SyncApplyKeepsOldOrNewFiles) {
    TempDir base("vonu-kill-apply");
    auto env = [&](const KillRun& run) { return files_only_env(data(run), dev_id("apply", run)); };
    const std::string input =
        R"({"key":"openai","at":4102444800000,"del":false,"data":{"model":"gpt-new"}})"
        "\n"
        R"({"key":"custom","at":4102444800000,"del":false,"data":{"model":"m","baseUrl":"http://127.0.0.1:9/v1"}})"
        "\n"
        R"({"key":"default","at":4102444800000,"del":false,"data":{"provider":"custom"}})"
        "\n";
    const char* rows_sql = "SELECT key, at, data FROM sync_state ORDER BY key";
    // The old state: ai.json and an app.db whose rows match it.
    KillRun tmpl;
    tmpl.dir = base.path() / "template";
    fs::create_directories(data(tmpl));
    write_text(data(tmpl) / "ai.json", kOldConfig);
    ProcessResult made = program(tmpl, env(tmpl), {"--vonu-sync", "export", "providers", "--since", "0"}, "made");
    ASSERT_EQ(made.code, 0) << made.err;
    std::string error;
    const std::string old_rows = sql_rows(data(tmpl) / "app.db", rows_sql, &error);
    ASSERT_EQ(error, "");
    auto copy_template = [&](const KillRun& run) {
        fs::create_directories(data(run));
        for (const char* f : {"ai.json", "app.db"}) fs::copy_file(data(tmpl) / f, data(run) / f);
    };
    std::string new_config, new_rows;
    {
        KillRun ref;
        ref.dir = base.path() / "reference";
        copy_template(ref);
        ProcessResult r = program(ref, env(ref), {"--vonu-sync", "apply", "providers"}, "ref", input);
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.out, "{\"added\":0,\"updated\":3,\"deleted\":0,\"skipped\":0}\n");
        new_config = read_text(data(ref) / "ai.json");
        new_rows = sql_rows(data(ref) / "app.db", rows_sql, &error);
        ASSERT_NE(new_rows, old_rows);
    }
    KillPlan plan;
    plan.prepare = copy_template;
    plan.command = [&](const KillRun&) {
        return std::vector<std::string>{VONU_AI_EXE, "--vonu-sync", "apply", "providers"};
    };
    plan.env = env;
    plan.input = input;
    plan.check = [&](const KillRun& run) -> std::string {
        auto text = file_text(data(run) / "ai.json");
        if (text != kOldConfig && text != new_config) return "ai.json is " + show(text);
        std::string err;
        std::string ok = sql_rows(data(run) / "app.db", "PRAGMA integrity_check", &err);
        if (!err.empty()) return err;
        if (ok != "ok|\n") return "app.db integrity: " + ok;
        std::string rows = sql_rows(data(run) / "app.db", rows_sql, &err);
        if (!err.empty()) return err;
        if (rows != old_rows && rows != new_rows) return "sync rows torn:\n" + rows;
        if (!run.killed && (run.save.code != 0 || text != new_config || rows != new_rows))
            return "finished apply: " + run.save.err;
        ProcessResult exported = program(run, env(run), {"--vonu-sync", "export", "providers", "--since", "0"}, "export");
        if (exported.code != 0) return "next export failed: " + exported.err;
        return {};
    };
    expect_clean(kill_at_every_syscall(plan, base.path()));
}
