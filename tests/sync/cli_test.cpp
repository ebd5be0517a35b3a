// The sync command line through the built program.
#ifdef VONU_AI_EXE
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "program_support.h"
#include "sync/canonical.h"

using namespace vonu;
using vonu::test::Db;
using vonu::test::Machine;
using vonu::test::RunResult;

namespace {

const std::string kUsage = "dung: --vonu-sync export <id> --since <moc> | --vonu-sync apply <id>\n";

std::string rec(const std::string& key, const std::string& at, const std::string& data) {
    return "{\"key\":\"" + key + "\",\"at\":" + at + ",\"del\":false,\"data\":" + data + "}\n";
}

std::string summary(int updated, int skipped) {
    return "{\"added\":0,\"updated\":" + std::to_string(updated) + ",\"deleted\":0,\"skipped\":" +
           std::to_string(skipped) + "}\n";
}

}  // namespace

TEST(SyncProgram, ModeDecisionAndUsage) {
    Machine m;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"--vonu-sync"}, 1, kUsage},
        {{"--vonu-sync", "export", "providers"}, 1, kUsage},
        {{"--vonu-sync", "apply"}, 1, kUsage},
        {{"--vonu-sync", "apply", "providers", "x"}, 1, kUsage},
        {{"--vonu-sync", "Export", "providers", "--since", "0"}, 1, kUsage},
        {{"--vonu-sync", "export", "providers", "--Since", "0"}, 1, kUsage},
        {{"--vonu-sync", "export", "providers", "--since", "0", "x"}, 1, kUsage},
        {{"--vonu-sync", "export", "other", "--since", "0"}, 1, "khong co muc sync 'other'\n"},
    };
    for (const Case& c : cases) {
        RunResult r = m.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }

    // Anything but exactly "--vonu-sync" as the first argument is the windowed
    // mode; without a display it cannot start, and it is never the sync command line.
    m.extra = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--hidden", "--vonu-sync"}, {"--vonu-syncx"}, {"--VONU-SYNC", "apply", "providers"}}) {
        RunResult r = m.run(args);
        EXPECT_NE(r.code, 0) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err.find("dung: --vonu-sync"), std::string::npos) << args[0] << ": " << r.err;
    }
}

TEST(SyncProgram, ExportMarksAndOrder) {
    Machine m;
    RunResult empty = m.export_all();
    EXPECT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "{\"end\":true,\"mark\":\"0\"}\n");

    m.write_config(R"({"default":"custom","providers":{"openai":{"model":"o1"},"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}})");
    ASSERT_EQ(m.export_all().code, 0);  // rows: openai 1, custom 2, default 3
    m.write_config(R"({"default":"custom","providers":{"openai":{"model":"o2"},"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}})");
    RunResult all = m.export_all();  // openai rewritten: seq 4, after "default"
    ASSERT_EQ(all.code, 0) << all.err;
    auto state = m.state();
    ASSERT_EQ(state.size(), 3u);
    EXPECT_EQ(state[0].substr(0, 7), "custom|");
    EXPECT_EQ(state[1].substr(0, 8), "default|");
    EXPECT_EQ(state[2].substr(0, 7), "openai|");
    Db db(m.db_file());
    auto at = [&](const char* key) { return db.scalar(std::string("SELECT at FROM sync_state WHERE key='") + key + "'"); };
    std::string custom = rec("custom", at("custom"), R"({"baseUrl":"http://127.0.0.1:9/v1","model":"c"})");
    std::string openai = rec("openai", at("openai"), R"({"model":"o2"})");
    std::string def = rec("default", at("default"), R"({"provider":"custom"})");
    std::string end = "{\"end\":true,\"mark\":\"4\"}\n";
    EXPECT_EQ(all.out, custom + openai + def + end);

    struct Case {
        std::string mark;
        std::string out;  // empty: fails with "moc sai"
    };
    const Case cases[] = {
        {"0", custom + openai + def + end},
        {"-5", custom + openai + def + end},
        {"99", custom + openai + def + end},  // above the highest seq: everything
        {"+3", openai + end},
        {"2", openai + def + end},
        {"4", end},
        {"-9223372036854775808", custom + openai + def + end},
        {"3 ", ""},
        {" 3", ""},
        {"", ""},
        {"+", ""},
        {"+-3", ""},
        {"1.0", ""},
        {"9223372036854775808", ""},
    };
    for (const Case& c : cases) {
        RunResult r = m.sync({"export", "providers", "--since", c.mark});
        if (c.out.empty()) {
            EXPECT_EQ(r.code, 1) << c.mark;
            EXPECT_EQ(r.err, "moc sai\n") << c.mark;
            EXPECT_EQ(r.out, "") << c.mark;
        } else {
            EXPECT_EQ(r.code, 0) << c.mark << r.err;
            EXPECT_EQ(r.out, c.out) << c.mark;
        }
    }
}

TEST(SyncProgram, ApplyLineChecks) {
    Machine m;
    const std::string ok = rec("openai", "5", R"({"model":"m"})");
    struct Case {
        std::string args_id;
        std::string input;
        std::string out;  // summary on success
        std::string err;  // failure text (exit 1) when not empty
    };
    const Case cases[] = {
        {"other", "", summary(0, 0), ""},
        {"other", ok, "", "khong co muc sync 'other'"},
        {"providers", "\n\r\n\r\r\n\n\r", summary(0, 0), ""},
        {"providers", "not json\n", "", "JSON sai: "},
        {"providers", "{\"key\":\"openai\",\"at\":5} trailing\n", "", "JSON sai: "},
        // A NUL byte ends nothing: the second record is text after the first.
        {"providers", ok.substr(0, ok.size() - 1) + std::string(1, '\0') + rec("nobody", "6", "{}"), "", "JSON sai: "},
        {"providers", "[1]\n", "", "thieu key"},
        {"providers", "{\"at\":5}\n", "", "thieu key"},
        {"providers", rec("", "5", "{}"), "", "thieu key"},
        {"providers", rec(std::string(201, 'k'), "5", "{}"), "", "thieu key"},
        {"providers", "{\"key\":5,\"at\":5}\n", "", "thieu key"},
        {"providers", rec(std::string(200, 'k'), "5", "{}"), summary(0, 1), ""},
        {"providers", "{\"key\":\"openai\"}\n", "", "thieu at"},
        {"providers", rec("openai", "1.0", "{}"), "", "thieu at"},
        {"providers", rec("openai", "5e0", "{}"), "", "thieu at"},
        {"providers", rec("openai", "\"5\"", "{}"), "", "thieu at"},
        {"providers", rec("openai", "9223372036854775808", "{}"), "", "thieu at"},
        {"providers", rec("nobody", "9223372036854775807", "{}"), summary(0, 1), ""},
        {"providers", rec("nobody", "-9223372036854775808", "{}"), summary(0, 1), ""},
        {"providers", "[" + std::string(200, '[') + std::string(201, ']') + "\n", "", "JSON sai: "},
        // A bad line after a good one: the run fails and nothing of it remains.
        {"providers", ok + "{\"key\":\"\"}\n", "", "thieu key"},
    };
    for (const Case& c : cases) {
        RunResult r = m.sync({"apply", c.args_id}, c.input);
        std::string what = c.input.substr(0, 60);
        if (c.err.empty()) {
            EXPECT_EQ(r.code, 0) << what << r.err;
            EXPECT_EQ(r.out, c.out) << what;
        } else {
            EXPECT_EQ(r.code, 1) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what << " -> " << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        }
    }
    EXPECT_TRUE(m.state().empty());
    EXPECT_TRUE(m.archive().empty());
    EXPECT_FALSE(std::filesystem::exists(m.data() / "ai.json"));
}

TEST(SyncProgram, ApplyLineLimit) {
    Machine m;
    // A record of exactly 8 MiB: a key outside the provider list, padded in its data.
    std::string head = R"({"key":"elsewhere","at":1,"del":false,"data":{"pad":")";
    std::string tail = "\"}}";
    std::string line = head + std::string(kMaxSyncLine - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(line.size(), kMaxSyncLine);
    RunResult exact = m.apply(line + "\r\n" + rec("nobody", "2", "{}"));
    EXPECT_EQ(exact.code, 0) << exact.err.substr(0, 200);
    EXPECT_EQ(exact.out, summary(0, 2));

    std::string longer = head + std::string(kMaxSyncLine - head.size() - tail.size() + 1, 'x') + tail;
    for (const std::string& input : {longer + "\r\n", longer, longer + "\n" + rec("nobody", "2", "{}")}) {
        RunResult r = m.apply(input);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dong dai qua 8 MB\n");
        EXPECT_EQ(r.out, "");
    }
}

// A line near the limit made of many small members: read, compared and stored
// in n log n (the suite's time-out catches a quadratic member lookup).
TEST(SyncProgram, LineWithManyMembers) {
    Machine m;
    std::vector<std::string> names;
    std::string members;
    const std::string head = R"({"key":"openai","at":5,"del":false,"data":{)", tail = R"("model":"wide"}})";
    size_t size = head.size() + tail.size();
    for (int i = 0; size + 16 < kMaxSyncLine; ++i) {
        names.push_back("k" + std::to_string(i));
        size += names.back().size() + 5;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) members += "\"" + *it + "\":0,";  // the store sorts
    std::string line = head + members + tail;
    ASSERT_LE(line.size(), kMaxSyncLine);

    RunResult r = m.apply(line + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, summary(1, 0));
    names.push_back("model");
    std::sort(names.begin(), names.end());
    std::string canonical = "{";
    for (const std::string& n : names) canonical += "\"" + n + "\":" + (n == "model" ? "\"wide\"" : "0") + ",";
    canonical.back() = '}';
    EXPECT_EQ(m.state(), (std::vector<std::string>{"openai|5|" + canonical + "|1"}));
    EXPECT_EQ(m.config()["providers"]["openai"]["model"], "wide");

    // The next open compares the wide row with the setting and rewrites it;
    // the same line is then older than the row.
    RunResult again = m.apply(line + "\n");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, summary(0, 1));
    auto state = m.state();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].find("|{\"model\":\"wide\"}|2"), std::string::npos) << state[0].substr(0, 100);
}

TEST(SyncProgram, ApplyRecordsAgainstRowsAndProviderList) {
    Machine m;
    m.store_key("openai", "sk-test-openai-0123456789");
    const std::string rec5 = rec("openai", "5", R"({"model":"m"})");
    RunResult first = m.apply(rec5);
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, summary(1, 0));
    EXPECT_EQ(m.state(), (std::vector<std::string>{"openai|5|{\"model\":\"m\"}|1"}));
    EXPECT_EQ(m.config()["providers"]["openai"]["model"], "m");

    // Same record again: equal stamp, equal digest.
    EXPECT_EQ(m.apply(rec5).out, summary(0, 1));
    // Older record.
    EXPECT_EQ(m.apply(rec("openai", "4", R"({"model":"older"})")).out, summary(0, 1));

    // Passed over: "local", a key outside the list, a deletion mark, data that is not an object.
    RunResult skips = m.apply(rec("local", "9", R"({"model":"x"})") + rec("mistral", "9", R"({"model":"x"})") +
                              "{\"key\":\"openai\",\"at\":9,\"del\":true,\"data\":{\"model\":\"x\"}}\n" +
                              "{\"key\":\"openai\",\"at\":9,\"data\":\"x\"}\n" + rec("anthropic", "9", R"({"model":5})") +
                              "{\"key\":\"openai\",\"at\":9}\n");
    EXPECT_EQ(skips.code, 0) << skips.err;
    EXPECT_EQ(skips.out, summary(0, 6));

    // Two records of one key, both newer: both archive the same old row; the second remains.
    RunResult two = m.apply(rec("openai", "7", R"({"model":"a"})") + rec("openai", "6", R"({"model":"b"})"));
    EXPECT_EQ(two.out, summary(2, 0));
    EXPECT_EQ(m.state(), (std::vector<std::string>{"openai|6|{\"model\":\"b\"}|3"}));
    EXPECT_EQ(m.archive(), (std::vector<std::string>{"openai|5|{\"model\":\"m\"}", "openai|5|{\"model\":\"m\"}"}));
    EXPECT_EQ(m.config()["providers"]["openai"]["model"], "b");

    // Equal stamps: the greater digest wins.
    Json stored = Json::parse(R"({"model":"b"})");
    for (std::string model : {"c", "d", "e", "f"}) {
        Json incoming = Json::object();
        incoming["model"] = model;
        bool wins = digest_greater(canonical_digest(incoming), canonical_digest(stored));
        RunResult r = m.apply(rec("openai", "6", incoming.dump()));
        EXPECT_EQ(r.out, wins ? summary(1, 0) : summary(0, 1)) << model;
        if (wins) stored = incoming;
    }
    EXPECT_EQ(m.config()["providers"]["openai"]["model"], stored["model"]);
}

TEST(SyncProgram, DefaultRecordNeedsAUsableProvider) {
    Machine m;
    m.store_key("openai", "sk-test-openai-0123456789");
    struct Case {
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {rec("default", "10", R"({"provider":"gemini"})"), summary(0, 1)},  // no key stored
        {rec("default", "10", R"({"provider":"nobody"})"), summary(0, 1)},
        {rec("default", "10", R"({"provider":null})"), summary(0, 1)},
        {rec("default", "10", R"({"provider":"custom"})"), summary(0, 1)},  // no address or model
        {rec("default", "10", R"({"provider":"local"})"), summary(0, 1)},   // pack not ready
        // A "del" that is not a boolean reads as false.
        {R"({"key":"default","at":10,"del":"true","data":{"provider":"openai"}})" "\n", summary(1, 0)},
        // A "custom" record that sets both fields makes a later "default" for it acceptable.
        {rec("custom", "11", R"({"model":"c","baseUrl":"http://127.0.0.1:9/v1"})") +
             rec("default", "11", R"({"provider":"custom"})"),
         summary(2, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(m.apply(c.input).out, c.out) << c.input;
    EXPECT_EQ(m.config()["default"], "custom");
    EXPECT_EQ(m.config()["providers"]["custom"]["baseUrl"], "http://127.0.0.1:9/v1");

    // With the pack's three files present the on-device model is ready.
    for (const char* var : {"LLAMA_SERVER_PATH", "GEMMA_MODEL_PATH", "GEMMA_MMPROJ_PATH"}) {
        auto f = m.dir.path() / var;
        std::ofstream(f) << "x";
        m.extra[var] = f.string();
    }
    EXPECT_EQ(m.apply(rec("default", "12", R"({"provider":"local"})")).out, summary(1, 0));
    EXPECT_EQ(m.config()["default"], "local");
}

TEST(SyncProgram, CustomAddressBoundToStoredKey) {
    Machine m;
    m.write_config(R"({"providers":{"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}})");
    m.store_key("custom", "custom-key-0123456789");
    ASSERT_EQ(m.export_all().code, 0);
    EXPECT_EQ(m.apply(rec("custom", "9000000000000", R"({"model":"c2","baseUrl":"http://127.0.0.1:10/v1"})")).out,
              summary(0, 1));
    EXPECT_EQ(m.apply(rec("custom", "9000000000000", R"({"model":"c2"})")).out, summary(0, 1));  // no address
    EXPECT_EQ(m.apply(rec("custom", "9000000000000", R"({"model":"c2","baseUrl":"http://127.0.0.1:9/v1"})")).out,
              summary(1, 0));
    EXPECT_EQ(m.config()["providers"]["custom"]["model"], "c2");
    // A second record of the same run is compared with the address the first one set.
    Machine n;
    n.write_config(R"({"providers":{"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}})");
    n.store_key("custom", "custom-key-0123456789");
    EXPECT_EQ(n.apply(rec("custom", "9000000000001", R"({"model":"d","baseUrl":"http://127.0.0.1:9/v1"})") +
                      rec("custom", "9000000000002", R"({"model":"e","baseUrl":"http://127.0.0.1:9/v1"})"))
                  .out,
              summary(2, 0));
}

TEST(SyncProgram, RefusedModelFailsAtCommitAndKeepsRows) {
    Machine m;
    m.store_key("openai", "sk-test-openai-0123456789");
    ASSERT_EQ(m.apply(rec("openai", "5", R"({"model":"m"})")).code, 0);
    auto state = m.state();
    std::string config = m.config_text();
    RunResult r = m.apply(rec("anthropic", "6", R"({"model":"fine"})") + rec("openai", "6", R"({"model":"bad$model"})"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Tên model có ký tự lạ.\n");
    EXPECT_EQ(m.state(), state);
    EXPECT_TRUE(m.archive().empty());
    EXPECT_EQ(m.config_text(), config);
}

TEST(SyncProgram, TwoMachinesConverge) {
    Machine a, b;
    a.write_config(R"({"default":"custom","providers":{"openai":{"model":"gpt-mine"},"gemini":{"model":"gemini-x"},"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}},"other":1})");
    RunResult exported = a.export_all();
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::string lines = exported.out.substr(0, exported.out.rfind("{\"end\""));
    RunResult applied = b.apply(lines);
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(applied.out, summary(4, 0));

    Json cfg = b.config();
    EXPECT_EQ(cfg["default"], "custom");
    EXPECT_EQ(cfg["providers"]["openai"]["model"], "gpt-mine");
    EXPECT_EQ(cfg["providers"]["gemini"]["model"], "gemini-x");
    EXPECT_EQ(cfg["providers"]["custom"]["model"], "c");
    EXPECT_EQ(cfg["providers"]["custom"]["baseUrl"], "http://127.0.0.1:9/v1");
    EXPECT_FALSE(cfg.contains("other"));  // only the settings travel

    // The second machine's rows are the first's, and its next export is the same lines.
    RunResult again = b.export_all();
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, exported.out);
    Db da(a.db_file()), db(b.db_file());
    const char* q = "SELECT key, at, data FROM sync_state ORDER BY key";
    EXPECT_EQ(da.rows(q), db.rows(q));
    // Applying the same lines once more changes nothing.
    EXPECT_EQ(b.apply(lines).out, summary(0, 4));
}

TEST(SyncProgram, DatabaseFolderWithoutDevelopmentMode) {
    Machine m;
    auto appdata = m.dir.path() / "roaming";
    std::filesystem::create_directories(appdata / "VONU");
    std::ofstream(appdata / "VONU" / "ai.json") << R"({"providers":{"openai":{"model":"roam"}}})";
    m.extra = {{"APP_DATA_DIR", ""}, {"APPDATA", appdata.string()}};
    RunResult r = m.export_all();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("{\"model\":\"roam\"}"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(appdata / "vn.vonu.ai" / "app.db"));
    EXPECT_FALSE(std::filesystem::exists(m.data() / "app.db"));

    m.extra = {{"APP_DATA_DIR", std::nullopt}, {"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
               {"HOME", std::nullopt}};
    RunResult none = m.export_all();
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "khong co APPDATA\n");
}

TEST(SyncProgram, ExecutableLinksNoWindowLibraries) {
    for (std::string cmd : {std::string("readelf -d '") + VONU_AI_EXE + "'", std::string("ldd '") + VONU_AI_EXE + "'"}) {
        const auto [status, out] = test::run_shell(cmd);
        ASSERT_NE(status, -1) << cmd;
        EXPECT_EQ(status, 0) << cmd;
        EXPECT_NE(out.find("libsqlite3"), std::string::npos) << cmd;  // the listing is real
        for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libcurl", "libarchive",
                                "libsecret", "libglib", "vonu_windowed"})
            EXPECT_EQ(out.find(lib), std::string::npos) << cmd << " lists " << lib;
    }
    // At run time too: the loader's own account of every library a sync run
    // loads, for an export and for an apply whose records need no key (keys
    // stored, so a look-up would find something).
    Machine m;
    m.write_config(R"({"default":"openai","providers":{"custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}})");
    m.store_key("openai", "sk-test-openai-0123456789");
    m.store_key("custom", "custom-key-0123456789");
    m.extra = {{"LD_DEBUG", "libs"}};
    for (bool apply : {false, true}) {
        RunResult r = apply ? m.apply(rec("gemini", "5", R"({"model":"g"})")) : m.export_all();
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.err.find("libsqlite3"), std::string::npos);
        for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "vonu_shell", "libcurl",
                                "libarchive", "libsecret", "libglib", "vonu_keyring", "vonu_windowed"})
            EXPECT_EQ(r.err.find(lib), std::string::npos) << (apply ? "an apply" : "an export") << " loads " << lib;
    }
}

// A session bus that takes every connection and closes it at once, counting them.
class CountingBus {
public:
    explicit CountingBus(const std::filesystem::path& socket_path) : path_(socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path_;
        EXPECT_EQ(::listen(fd_, 16), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ++connections_;
                    ::close(c);
                }
            }
        });
    }
    ~CountingBus() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "unix:path=" + path_.string(); }
    int connections() const { return connections_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST(SyncProgram, KeyringIsAskedOnlyWhenARecordNeedsAKey) {
    // Two machines alike, with keys stored; the second one's session bus answers
    // nobody. Runs whose rows hold nothing derived from a key must give the same
    // output on both and never connect to the bus.
    Machine real, cut;
    CountingBus bus(cut.dir.path() / "bus");
    cut.extra = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    // Rows are stamped with the configuration file's time: the same on both.
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (Machine* m : {&real, &cut}) {
        m->write_config(R"({"default":"openai","providers":{"openai":{"model":"o"},)"
                        R"("custom":{"model":"c","baseUrl":"http://127.0.0.1:9/v1"}}})");
        m->store_key("openai", "sk-test-openai-0123456789");
        m->store_key("custom", "custom-key-0123456789");
        std::filesystem::last_write_time(m->data() / "ai.json", stamp);
    }
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case quiet[] = {
        {{"export", "providers", "--since", "0"}, ""},
        {{"apply", "providers"}, rec("gemini", "9000000000000", R"({"model":"g"})")},
        {{"apply", "providers"}, rec("custom", "9000000000000", R"({"model":"c2","baseUrl":"http://127.0.0.1:9/v1"})")},
        {{"export", "providers", "--since", "1"}, ""},
    };
    for (const Case& c : quiet) {
        RunResult a = real.sync(c.args, c.input), b = cut.sync(c.args, c.input);
        EXPECT_EQ(a.code, 0) << a.err;
        EXPECT_EQ(b.out, a.out) << c.args[0] << " " << c.input;
        EXPECT_EQ(b.code, a.code) << b.err;
        EXPECT_EQ(bus.connections(), 0) << c.args[0] << " " << c.input;
    }
    // A record that does need a key asks the keyring: the bus sees it, and
    // without an answer the provider counts as having none.
    const std::string needs_key = rec("default", "9000000000000", R"({"provider":"gemini"})") +
                                  rec("custom", "9000000000001", R"({"model":"c3","baseUrl":"http://127.0.0.1:10/v1"})");
    EXPECT_EQ(real.apply(needs_key).out, summary(0, 2));
    EXPECT_EQ(cut.apply(needs_key).out, summary(1, 1));  // the custom key is not seen
    EXPECT_GT(bus.connections(), 0);
}
#endif

#ifdef VONU_AI_EXE
TEST(SyncProgram, ExportFailuresKeepEarlierLines) {
    Machine m;
    m.store_key("openai", "sk-test-openai-0123456789");
    ASSERT_EQ(m.apply(rec("openai", "5", R"({"model":"m"})")).code, 0);
    {
        // A row that no candidate rewrites, holding text that is not JSON.
        Db db(m.db_file());
        ASSERT_EQ(db.exec("INSERT INTO sync_state VALUES('zzz', 1, 'nope', 100)"), "");
    }
    RunResult r = m.export_all();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, rec("openai", "5", R"({"model":"m"})"));  // flushed, without an end line
    EXPECT_EQ(r.err.rfind("[json.exception.parse_error", 0), 0u) << r.err;

    // A stored value that makes its line longer than 8 MiB (the refresh rewrites
    // only the rows of its candidates, so this one stays as it is).
    Machine n;
    std::string data = "{\"pad\":\"" + std::string(kMaxSyncLine, 'x') + "\"}";
    {
        Db db(n.db_file());
        ASSERT_EQ(db.exec("CREATE TABLE sync_state(key TEXT PRIMARY KEY, at INTEGER NOT NULL, data TEXT NOT NULL, "
                          "seq INTEGER NOT NULL)"),
                  "");
        ASSERT_EQ(db.exec("INSERT INTO sync_state VALUES('zzz', 1, '" + data + "', 1)"), "");
    }
    n.write_config("{}");
    RunResult big = n.export_all();
    EXPECT_EQ(big.code, 1);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.err, "dong zzz dai qua 8 MB\n");
}

TEST(SyncProgram, ClosedReaderIsAWriteErrorNotASignal) {
    Machine m;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::filesystem::path in = m.dir.path() / "empty.in";
    vonu::test::write_text(in, "");
    auto s = vonu::test::spawn_program({"--vonu-sync", "export", "providers", "--since", "0"}, in,
                                       m.dir.path() / "pipe", m.env(), fds[1]);
    close(fds[1]);
    ASSERT_GT(s.pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(s.pid, &status, 0), s.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(vonu::test::read_text(s.err), "Broken pipe\n");
}
#endif
