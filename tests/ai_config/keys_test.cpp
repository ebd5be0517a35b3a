// Keys in the real keyring (run under scripts/with-keyring). Every test uses
// development targets of its own, so suites running in parallel on the one
// keyring never see each other's keys.
#include "ai/keys.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ai/ai_config.h"
#include "platform/credentials.h"
#include "tests/support/env.h"

namespace vonu {
namespace {

using test::ScopedEnv;
using test::TempDir;

constexpr const char* kBadKey = "Khoá có ký tự lạ hoặc quá dài. Chép lại đúng khoá.";

std::string unique_dev_id() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fmt::format("aicfg-{}-{}-{}", ::getpid(), info->test_suite_name(), info->name());
}

class Keys : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv dev{"APP_DATA_DIR", dir.path().string()};
    ScopedEnv dev_id{"VONU_AI_DEV_ID", unique_dev_id()};
    void TearDown() override {
        for (const char* id : {"anthropic", "openai", "gemini", "openrouter", "custom", "local"})
            (void)platform::delete_generic_credential(credential_target(id));
    }
    void set_custom_url(const std::string& url) {
        ASSERT_TRUE(save_ai_config_patch(Json{{"providers", {{"custom", {{"baseUrl", url}}}}}}));
    }
};

TEST(KeyTargets, NamesByMode) {
    TempDir dir;
    struct Case {
        std::optional<std::string> app_data_dir, dev_id;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "VONU AI:openai"},
        {"", "7", "VONU AI:openai"},
        {dir.path().string(), std::nullopt, "VONU AI:openai:dev"},
        {dir.path().string(), "7", "VONU AI:openai:dev-7"},
        {dir.path().string(), "", "VONU AI:openai:dev-"},
        {dir.path().string(), "Việt", "VONU AI:openai:dev-Việt"},
        {dir.path().string(), "\xff", "VONU AI:openai:dev"},
    };
    for (const auto& c : cases) {
        ScopedEnv a("APP_DATA_DIR", c.app_data_dir), b("VONU_AI_DEV_ID", c.dev_id);
        EXPECT_EQ(credential_target("openai"), c.expected);
    }
}

TEST(KeyTargets, Origins) {
    EXPECT_EQ(key_origin("http://192.168.1.20:8080/v1"), "http://192.168.1.20:8080");
    EXPECT_EQ(key_origin("https://llm.example.test:443/v1"), "https://llm.example.test");
    EXPECT_EQ(key_origin("HTTPS://LLM.Example.test/a?b#c"), "https://llm.example.test");
    EXPECT_EQ(key_origin("http://[::1]:80/"), "http://[::1]");
    EXPECT_EQ(key_origin("no url"), "");
    EXPECT_EQ(key_origin(""), "");
}

TEST_F(Keys, StoreReadAndDelete) {
    ASSERT_TRUE(set_provider_key("openai", "  \tsk-abcdef123456\n"));
    EXPECT_EQ(read_provider_key("openai"), "sk-abcdef123456");
    auto raw = platform::read_generic_credential(credential_target("openai"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->blob, "sk-abcdef123456");
    EXPECT_EQ(raw->user, "VONU AI");

    // The item is in the Secret Service under our schema and attributes.
    const std::string found =
        test::run_shell("secret-tool search --all target '" + credential_target("openai") + "' 2>&1").out;
    EXPECT_NE(found.find("attribute.user = VONU AI"), std::string::npos) << found;
    EXPECT_NE(found.find("vn.vonu.ai.Credential"), std::string::npos) << found;

    // A second store replaces the first.
    ASSERT_TRUE(set_provider_key("openai", "second-key-000"));
    EXPECT_EQ(read_provider_key("openai"), "second-key-000");
    ASSERT_TRUE(set_provider_key("openai", "   "));
    EXPECT_EQ(read_provider_key("openai"), std::nullopt);
    EXPECT_EQ(platform::read_generic_credential(credential_target("openai")), std::nullopt);
    // Deleting what is not there succeeds, for every provider including "local".
    EXPECT_TRUE(set_provider_key("openai", ""));
    EXPECT_TRUE(set_provider_key("local", " "));
    // Keys of other providers are separate.
    ASSERT_TRUE(set_provider_key("gemini", "AIzaGeminiKey"));
    EXPECT_EQ(read_provider_key("anthropic"), std::nullopt);
    EXPECT_EQ(read_provider_key("gemini"), "AIzaGeminiKey");
    EXPECT_EQ(read_provider_key("Gemini"), std::nullopt);
}

TEST_F(Keys, KeyRules) {
    struct Case {
        const char* provider;
        std::string key;
        std::optional<std::string> error;
    } cases[] = {
        {"openai", std::string(2000, 'k'), std::nullopt},
        {"openai", std::string(2001, 'k'), kBadKey},
        {"openai", "has space", kBadKey},
        {"openai", "tab\tinside", kBadKey},
        {"openai", "khoá", kBadKey},
        {"openai", "!~all-printable~!", std::nullopt},
        {"anthropic", "del\x7f", kBadKey},
        {"local", "valid-key-123", "AI chạy trên máy không cần khoá."},
        {"local", "has space", "AI chạy trên máy không cần khoá."},
        {"nobody", "valid-key-123", "Không có nhà cung cấp AI này."},
        {"nobody", "", "Không có nhà cung cấp AI này."},
    };
    for (const auto& c : cases) {
        auto got = set_provider_key(c.provider, c.key);
        if (c.error) {
            ASSERT_FALSE(got) << c.provider << " " << c.key.size();
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(read_provider_key(c.provider), c.key);
        }
    }
}

TEST_F(Keys, CustomKeyIsBoundToTheOrigin) {
    // No address yet: the key rules come first, then the address rule.
    auto bad = set_provider_key("custom", "bad key");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kBadKey);
    auto no_url = set_provider_key("custom", "good-key-123");
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error(), "Nhập địa chỉ máy chủ riêng trước, rồi mới nhập khoá.");

    set_custom_url("http://192.168.1.20:8080/v1");
    ASSERT_TRUE(set_provider_key("custom", "good-key-123"));
    EXPECT_EQ(platform::read_generic_credential(credential_target("custom"))->user, "http://192.168.1.20:8080");
    EXPECT_EQ(read_provider_key("custom"), "good-key-123");

    set_custom_url("http://192.168.1.20:8080/v2");
    EXPECT_EQ(read_provider_key("custom"), "good-key-123");
    set_custom_url("http://192.168.1.21:8080/v1");
    EXPECT_EQ(read_provider_key("custom"), std::nullopt);
    set_custom_url("https://192.168.1.20:8080/v1");
    EXPECT_EQ(read_provider_key("custom"), std::nullopt);
    set_custom_url("");
    EXPECT_EQ(read_provider_key("custom"), std::nullopt);

    // An address that no longer passes the rules counts as none.
    test::write_text(ai_config_path(), R"({"providers":{"custom":{"baseUrl":"http://203.0.113.5/v1"}}})");
    auto stale = set_provider_key("custom", "good-key-123");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "Nhập địa chỉ máy chủ riêng trước, rồi mới nhập khoá.");
}

TEST_F(Keys, ForeignCredentials) {
    // Written by another program: an empty or non-UTF-8 blob is no key.
    ASSERT_TRUE(platform::write_generic_credential(credential_target("openai"), "", "VONU AI"));
    EXPECT_EQ(read_provider_key("openai"), std::nullopt);
    EXPECT_EQ(read_credential(credential_target("openai")), std::nullopt);
    const std::string binary("\xff\xfe\x00k", 4);
    ASSERT_TRUE(platform::write_generic_credential(credential_target("openai"), binary, "VONU AI"));
    EXPECT_EQ(read_provider_key("openai"), std::nullopt);
    // The platform layer keeps the bytes as they were.
    EXPECT_EQ(platform::read_generic_credential(credential_target("openai"))->blob, binary);

    // A custom credential stored for "VONU AI" never counts.
    set_custom_url("http://localhost:1234");
    ASSERT_TRUE(platform::write_generic_credential(credential_target("custom"), "k-123456", "VONU AI"));
    EXPECT_EQ(read_provider_key("custom"), std::nullopt);
    ASSERT_TRUE(platform::write_generic_credential(credential_target("custom"), "k-123456", "http://localhost:1234"));
    EXPECT_EQ(read_provider_key("custom"), "k-123456");
    // Nor does one stored with an empty user name while no address is set.
    set_custom_url("");
    ASSERT_TRUE(platform::write_generic_credential(credential_target("custom"), "k-123456", ""));
    EXPECT_EQ(read_provider_key("custom"), std::nullopt);

    // A key stored for "local" by another program reads as stored, untrimmed.
    ASSERT_TRUE(platform::write_generic_credential(credential_target("local"), " local key ", "VONU AI"));
    EXPECT_EQ(read_provider_key("local"), " local key ");
    auto cred = read_credential(credential_target("local"));
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->user, "VONU AI");
}

// A write cut short leaves the key of the former custom server beside the new
// one; the read takes the one of the server in force, in whichever order the
// keyring lists them, and the next write leaves that one alone.
TEST_F(Keys, CustomReadPicksTheKeyOfTheCurrentServer) {
    const std::string target = credential_target("custom");
    for (bool new_first : {false, true}) {
        SCOPED_TRACE(new_first);
        (void)platform::delete_generic_credential(target);
        auto store = [&](const std::string& user, const std::string& key) {
            // Stored as another writer would, not through the code under test.
            auto r = test::run_shell(fmt::format("printf %s '{}' | secret-tool store --label=x xdg:schema "
                                                 "vn.vonu.ai.Credential target '{}' user '{}'",
                                                 key, target, user));
            ASSERT_EQ(r.status, 0) << r.out;
        };
        if (new_first) store("http://127.0.0.1:9", "new-key-9");
        store("http://127.0.0.1:8", "old-key-8");
        if (!new_first) store("http://127.0.0.1:9", "new-key-9");

        set_custom_url("http://127.0.0.1:9/v1");
        EXPECT_EQ(read_provider_key("custom"), "new-key-9");
        set_custom_url("http://127.0.0.1:8/v1");
        EXPECT_EQ(read_provider_key("custom"), "old-key-8");

        set_custom_url("http://127.0.0.1:9/v1");
        ASSERT_TRUE(set_provider_key("custom", "third-key-9"));
        EXPECT_EQ(read_provider_key("custom"), "third-key-9");
        set_custom_url("http://127.0.0.1:8/v1");
        EXPECT_EQ(read_provider_key("custom"), std::nullopt) << "the former server's key is gone";
    }
}

// Keys are read and written from several threads at once.
TEST_F(Keys, ConcurrentUse) {
    const char* ids[] = {"anthropic", "openai", "gemini", "openrouter"};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string key = fmt::format("key-{}-{}", t, i);
                if (!set_provider_key(ids[t], key) || read_provider_key(ids[t]) != key) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(read_provider_key(ids[t]), fmt::format("key-{}-9", t));
}

TEST(PlatformCredentials, GenericRoundTrip) {
    const std::string target = fmt::format("vonu-test:{}:generic", ::getpid());
    EXPECT_TRUE(platform::delete_generic_credential(target));  // absent: fine
    EXPECT_EQ(platform::read_generic_credential(target), std::nullopt);
    ASSERT_TRUE(platform::write_generic_credential(target, "blob-1", "user-1"));
    ASSERT_TRUE(platform::write_generic_credential(target, "blob-2", "user-2"));
    auto got = platform::read_generic_credential(target);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->blob, "blob-2");
    EXPECT_EQ(got->user, "user-2");
    // A target that only starts the same is another credential.
    EXPECT_EQ(platform::read_generic_credential(target + "x"), std::nullopt);
    EXPECT_TRUE(platform::delete_generic_credential(target));
    EXPECT_EQ(platform::read_generic_credential(target), std::nullopt);
}

// Writers of one target in several threads: each write replaces the whole
// credential, so one item is left, never one per writer.
TEST(PlatformCredentials, ConcurrentWritersOfOneTargetLeaveOneItem) {
    const std::string target = fmt::format("vonu-test:{}:race", ::getpid());
    const std::string search = "secret-tool search --all target '" + target + "' 2>/dev/null";
    for (int round = 0; round < 8; ++round) {
        std::atomic<int> ready{0}, failures{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 4) std::this_thread::yield();
                // Each writer its own user name, as when the custom address changes.
                if (!platform::write_generic_credential(target, fmt::format("blob-{}", t), fmt::format("user-{}", t)))
                    ++failures;
            });
        }
        for (auto& w : writers) w.join();
        EXPECT_EQ(failures.load(), 0);
        const std::string found = test::run_shell(search).out;
        size_t items = 0;
        for (size_t at = found.find("\n["); at != std::string::npos; at = found.find("\n[", at + 1)) ++items;
        if (found.starts_with("[")) ++items;
        ASSERT_EQ(items, 1u) << "round " << round << "\n" << found;
        auto got = platform::read_generic_credential(target);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->blob.back(), got->user.back()) << "blob and user of one write";
    }
    EXPECT_TRUE(platform::delete_generic_credential(target));
}

// Without a Secret Service the write reports the keyring's text and never the
// key. Runs in a child process, since the service connection is kept once made.
TEST(KeysWithoutService, WriteFailureNamesNoKey) {
    if (std::getenv("VONU_TEST_NO_SERVICE_CHILD")) {
        TempDir dir;
        ScopedEnv dev("APP_DATA_DIR", dir.path().string());
        auto got = set_provider_key("openai", "NoServiceKey-123456");
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with("Không cất được khoá vào Windows: ")) << got.error();
        EXPECT_EQ(got.error().find("NoServiceKey"), std::string::npos);
        EXPECT_EQ(read_provider_key("openai"), std::nullopt);
        return;
    }
    TempDir dir;
    const std::string cmd = fmt::format(
        "VONU_TEST_NO_SERVICE_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path={}/no-bus "
        "/proc/{}/exe --gtest_filter=KeysWithoutService.WriteFailureNamesNoKey >{}/out 2>&1",
        dir.path().string(), ::getpid(), dir.path().string());
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_text(dir.path() / "out");
}

}  // namespace
}  // namespace vonu
