/*
 * Checks the table of AI providers and the functions that read a provider, a model and an address
 * out of a parsed config. Nearly every test walks a list of inputs and compares the result with a
 * normalised value or with the exact Vietnamese error text, so rewording a message fails here too.
 * The configs are JSON literals handed straight to the functions; the tests use no file,
 * environment variable or keyring, share no state and can run in any order. The checks are tested
 * alone first, then through resolve_model and resolve_base_url, which give a plain string even
 * where the stored setting is unusable.
 */
#include "ai/provider_table.h"

#include <gtest/gtest.h>

#include <string>

namespace vonu {
namespace {

constexpr const char* kNoProvider = "Không có nhà cung cấp AI này.";
constexpr const char* kBadModel = "Tên model có ký tự lạ.";
constexpr const char* kBadUrl = "Địa chỉ không đúng. Ví dụ: https://ten-mien/v1";
constexpr const char* kExtras = "Địa chỉ không được chứa tài khoản, dấu ? hoặc #.";
constexpr const char* kHttpRemote =
    "Địa chỉ http chỉ dùng được cho máy này hoặc mạng LAN (gõ số IP). Ra Internet phải là https.";
constexpr const char* kNeedHttps = "Địa chỉ phải bắt đầu bằng https://";

TEST(ProviderTable, OrderAndPublicRoots) {
    // The ids are joined into one string, so a single comparison pins their order, number and
    // spelling.
    std::string ids;
    for (const auto& p : PROVIDERS) ids += std::string(p.id) + ",";
    EXPECT_EQ(ids, "anthropic,openai,gemini,openrouter,custom,local,");
    for (const auto& p : PROVIDERS) {
        // These two have no public root: custom takes its address from the config, and local
        // resolves to an empty one.
        if (p.id == "custom" || p.id == "local") {
            EXPECT_TRUE(p.base_url.empty()) << p.id;
            continue;
        }
        // Each public root is already in the form check_base_url gives.
        auto checked = check_base_url(p.base_url);
        ASSERT_TRUE(checked) << p.id;
        EXPECT_EQ(*checked, p.base_url);
        EXPECT_TRUE(p.base_url.starts_with("https://"));
    }
    // Only these three flags are pinned here; the other providers' may change without failing this
    // test.
    EXPECT_TRUE(find_provider("openai")->realtime);
    EXPECT_TRUE(find_provider("local")->realtime);
    EXPECT_FALSE(find_provider("gemini")->realtime);
}

// The whole id must match, case and spaces included. "opena" shows that a prefix is not enough,
// "OpenAI" that the display name is no id.
TEST(ProviderTable, FindProviderIsExact) {
    auto p = find_provider("openai");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "OpenAI");
    EXPECT_EQ(p->base_url, "https://api.openai.com/v1");
    for (const char* bad : {"OPENAI", "openai ", " openai", "", "OpenAI", "opena"}) {
        auto r = find_provider(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), kNoProvider);
    }
}

TEST(ProviderTable, DefaultProviderAndConfigField) {
    struct Case {
        const char* config;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"default":"gemini"})", "gemini"}, {R"({"default":"OpenAI"})", std::nullopt},
        {R"({"default":""})", std::nullopt},   {R"({"default":null})", std::nullopt},
        {R"({"default":3})", std::nullopt},    {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = default_provider(Json::parse(c.config));
        // The result is rebuilt as an optional std::string so that both sides of the comparison
        // have one type.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected) << c.config;
    }

    Json cfg = Json::parse(R"({"providers":{"openai":{"model":"  gpt-x \u3000","baseUrl":" \t "},
        "gemini":{"model":5},"custom":[],"local":{"model":"m"}}})");
    EXPECT_EQ(config_provider_field(cfg, "openai", "model"), "gpt-x");
    EXPECT_EQ(config_provider_field(cfg, "openai", "baseUrl"), std::nullopt);
    EXPECT_EQ(config_provider_field(cfg, "gemini", "model"), std::nullopt);
    EXPECT_EQ(config_provider_field(cfg, "custom", "model"), std::nullopt);
    EXPECT_EQ(config_provider_field(cfg, "anthropic", "model"), std::nullopt);
    EXPECT_EQ(config_provider_field(Json::parse(R"({"providers":[]})"), "openai", "model"), std::nullopt);
}

// The allowed characters depend on the provider: "a/b:c@d+e f" passes for openai, while gemini
// refuses ":", a space and an inner "/". For gemini the "models/" prefix is cut as often as it
// occurs, so "models/models/x" gives "x", but "models/x/y" leaves "x/y" and fails. The limit is
// 200 characters. An empty name is a success, since it means that no model is chosen.
TEST(ProviderTable, CheckModel) {
    struct Case {
        const char* provider;
        std::string model;
        std::optional<std::string> expected;  // none: "Tên model có ký tự lạ."
    } cases[] = {
        {"gemini", "models/gemini-3.8-flash", "gemini-3.8-flash"},
        {"gemini", "models/models/x", "x"},
        {"gemini", "models/", ""},
        {"gemini", " models/x ", "x"},
        {"gemini", "models/x/y", std::nullopt},
        {"gemini", "a:b", std::nullopt},
        {"gemini", "a b", std::nullopt},
        {"openrouter", "models/x", "models/x"},
        {"openrouter", "openrouter/auto", "openrouter/auto"},
        {"openai", "a/b:c@d+e f", "a/b:c@d+e f"},
        {"custom", "  llama3.1_8B-q4  ", "llama3.1_8B-q4"},
        {"openai", "   \t\n", ""},
        {"openai", "", ""},
        {"openai", std::string(200, 'a'), std::string(200, 'a')},
        {"openai", std::string(201, 'a'), std::nullopt},
        {"openai", "mô-hình", std::nullopt},
        {"openai", "a\tb", std::nullopt},
        {"openai", "a#b", std::nullopt},
        {"anthropic", "a,b", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = check_model(c.provider, c.model);
        if (c.expected) {
            ASSERT_TRUE(got) << c.provider << " " << c.model;
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got) << c.provider << " " << c.model;
            EXPECT_EQ(got.error(), kBadModel);
        }
    }
}

TEST(ProviderTable, CheckBaseUrl) {
    struct Case {
        const char* url;
        const char* expected;  // the normalised URL, or the error text
        bool ok;
    } cases[] = {
        {"https://example.test/v1/chat/completions/", "https://example.test/v1", true},
        {"https://example.test", "https://example.test", true},
        {"HTTPS://Example.TEST:443/v1//", "https://example.test/v1", true},
        {"  https://example.test:8443/api/  ", "https://example.test:8443/api", true},
        {"https://example.test/chat/completions", "https://example.test", true},
        {"https://example.test/v1/chat/completions/chat/completions", "https://example.test/v1/chat/completions",
         true},
        // The suffix is taken from the path only, never across the "//": the host "chat" stays.
        {"https://chat/completions", "https://chat/completions", true},
        {"https://chat/completions/", "https://chat/completions", true},
        {"https://example.test/chat/completions/", "https://example.test", true},
        {"https://chat/chat/completions", "https://chat", true},
        {"http://localhost:1234//chat/completions//", "http://localhost:1234", true},
        {"", "", true},
        {"   ", "", true},
        {"http://192.168.1.20:8080/v1", "http://192.168.1.20:8080/v1", true},
        {"http://localhost:1234", "http://localhost:1234", true},
        {"http://127.0.0.1:80/", "http://127.0.0.1", true},
        {"http://[::1]:8080/v1", "http://[::1]:8080/v1", true},
        {"http://10.1.2.3/v1", "http://10.1.2.3/v1", true},
        {"http://172.16.0.9", "http://172.16.0.9", true},
        {"http://169.254.3.4", "http://169.254.3.4", true},
        {"http://[fe80::1]/", "http://[fe80::1]", true},
        {"http://[fd00::2]/", "http://[fd00::2]", true},
        {"https://example.test/v1?", kExtras, false},
        {"https://example.test/v1?a=1", kExtras, false},
        {"https://example.test/v1#", kExtras, false},
        {"https://user@example.test/v1", kExtras, false},
        {"https://:pw@example.test/v1", kExtras, false},
        {"ftp://example.test", kNeedHttps, false},
        {"mailto:x@example.test", kNeedHttps, false},
        {"example.test/v1", kBadUrl, false},
        {"https://", kBadUrl, false},
        {"http://203.0.113.5/v1", kHttpRemote, false},
        {"http://example.test", kHttpRemote, false},
        {"http://172.32.0.1", kHttpRemote, false},
        {"http://[2001:db8::1]/", kHttpRemote, false},
    };
    for (const auto& c : cases) {
        auto got = check_base_url(c.url);
        if (c.ok) {
            // The streamed text is evaluated only when the assertion fails, so error() is called
            // only on a result that holds an error, and *got in the other branch only on one that
            // holds a value.
            ASSERT_TRUE(got) << c.url << " -> " << got.error();
            EXPECT_EQ(*got, c.expected) << c.url;
        } else {
            ASSERT_FALSE(got) << c.url << " -> " << *got;
            EXPECT_EQ(got.error(), c.expected) << c.url;
        }
    }
}

// The baseUrl stored for openai and local is ignored, and so is the model stored for local. A
// custom address that fails check_base_url resolves to an empty string, not to an error.
TEST(ProviderTable, ResolveModelAndBaseUrl) {
    Json cfg = Json::parse(R"({"providers":{
        "openai":{"model":"","baseUrl":"https://evil.test/v1"},
        "anthropic":{"model":" claude-x "},
        "local":{"model":"other","baseUrl":"http://127.0.0.1:1"},
        "custom":{"baseUrl":"http://203.0.113.5"}}})");
    // The result is dereferenced unchecked, so pass only ids that are in the table.
    auto get = [](const char* id) { return *find_provider(id); };
    EXPECT_EQ(resolve_model(cfg, get("openai")), "gpt-6-luna");
    EXPECT_EQ(resolve_base_url(cfg, get("openai")), "https://api.openai.com/v1");
    EXPECT_EQ(resolve_model(cfg, get("anthropic")), "claude-x");
    EXPECT_EQ(resolve_model(cfg, get("local")), "gemma-4-E4B-it");
    EXPECT_EQ(resolve_base_url(cfg, get("local")), "");
    EXPECT_EQ(resolve_model(cfg, get("custom")), "");
    EXPECT_EQ(resolve_base_url(cfg, get("custom")), "");

    Json good = Json::parse(R"({"providers":{"custom":{"baseUrl":"HTTP://LOCALHOST:8080/v1/chat/completions"}}})");
    // The stored address is normalised when it is read, so a config edited by hand gives the same
    // form as a checked one.
    EXPECT_EQ(resolve_base_url(good, get("custom")), "http://localhost:8080/v1");
    EXPECT_EQ(resolve_model(Json::object(), get("gemini")), "gemini-3.8-flash");
}

TEST(ProviderTable, TrimWhiteSpaceUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("\u00a0\u2003 x y \u3000\n"), "x y");
    EXPECT_EQ(trim_white_space("\ufeffx"), "\ufeffx");  // a byte-order mark is not white space
    EXPECT_EQ(trim_white_space(" \t "), "");
    EXPECT_TRUE(is_valid_utf8("Máy chủ"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    // These bytes would decode to U+D800, and the two below to "/", which has a one-byte form.
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

}  // namespace
}  // namespace vonu
