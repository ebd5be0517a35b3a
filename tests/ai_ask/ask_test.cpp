// ask and the provider test end to end: ai.json written through the real
// save, keys in the real keyring (run under scripts/with-keyring), requests to
// a real HTTP server on 127.0.0.1, the AI log in a temporary APP_DATA_DIR.
#include <gtest/gtest.h>
#include <pthread.h>

#include <regex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "ai/ai_config.h"
#include "ai/ask.h"
#include "ai/keys.h"
#include "ask_env.h"
#include "fake_provider.h"
#include "platform/credentials.h"

namespace vonu {
namespace {

using test::ScopedEnv;
using test::TempDir;
using fakes::FakeAnswer;
using fakes::FakeProviderServer;

class AskTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("APP_DATA_DIR", data.path().string());
        // Keyring targets of this process alone, whatever else runs beside it.
        env.set("VONU_AI_DEV_ID", "ask-" + std::to_string(::getpid()));
        for (std::string_view id : {"openai", "gemini", "custom", "anthropic"})
            own_targets.push_back(credential_target(id));
        // No proxy rule of the machine may send a request past loopback.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                                 "no_proxy", "NO_PROXY"})
            env.unset(name);
    }
    // By the names taken in SetUp: a test that leaves development mode must
    // not delete the fixed targets, which the key move's tests use meanwhile.
    void TearDown() override {
        for (const std::string& target : own_targets) (void)platform::delete_generic_credential(target);
    }

    void configure_custom(const std::string& model = "qwen3:8b") {
        Json patch = {{"providers", {{"custom", {{"baseUrl", server.root() + "/v1"}, {"model", model}}}}}};
        ASSERT_TRUE(save_ai_config_patch(patch).has_value());
    }

    std::string ai_log() const { return test::read_text(data.path() / "vonu-ai.log"); }

    ScopedEnv env;
    std::vector<std::string> own_targets;
    TempDir data;
    FakeProviderServer server;
};

AskRequest prompt(std::string text, std::optional<std::string> provider = std::nullopt) {
    AskRequest r;
    r.prompt = std::move(text);
    r.provider = std::move(provider);
    return r;
}

TEST_F(AskTest, FailuresBeforeTheRequest) {
    struct Case {
        const char* what;
        AskRequest request;
        std::string error;
    };
    AskRequest bad_model = prompt("hi", "gemini");
    bad_model.model = "models/x/y";
    AskRequest blank = prompt(" \t\n", "custom");
    const std::vector<Case> cases = {
        {"wrong case", prompt("hi", "OpenAI"), "Không có nhà cung cấp AI này."},
        {"no default", prompt("hi"), "Chưa chọn nhà cung cấp AI. Mở VONU AI để khai báo."},
        {"empty provider means the default", prompt("hi", ""), "Chưa chọn nhà cung cấp AI. Mở VONU AI để khai báo."},
        {"nothing to send", blank, "Không có nội dung để gửi AI."},
        {"bad model", bad_model, "Tên model có ký tự lạ."},
        {"no key", prompt("hi", "openai"), "Chưa có khoá OpenAI. Mở VONU AI để nhập."},
        {"no key for Claude", prompt("hi", "anthropic"), "Chưa có khoá Claude. Mở VONU AI để nhập."},
        {"custom without address", prompt("hi", "custom"),
         "Máy chủ riêng chưa có địa chỉ hoặc tên model. Mở VONU AI để nhập."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = ask(c.request);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(data.path() / "vonu-ai.log"));

    // The custom model is required too.
    ASSERT_TRUE(save_ai_config_patch(Json{{"providers", {{"custom", {{"baseUrl", server.root()}}}}}}).has_value());
    EXPECT_EQ(ask(prompt("hi", "custom")).error(), "Máy chủ riêng chưa có địa chỉ hoặc tên model. Mở VONU AI để nhập.");
}

TEST_F(AskTest, ProviderTestOfCustomEndToEnd) {
    configure_custom();
    ASSERT_TRUE(set_provider_key("custom", "  sk-custom-0123456789  ").has_value());
    // The content of the answer is not examined.
    server.answer_always(FakeAnswer::json(fakes::chat_answer("Not the word you asked for")));

    const auto got = run_provider_test("custom");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(std::regex_match(*got, std::regex("Dùng được: Máy chủ riêng, model qwen3:8b, trả lời sau [0-9]+\\.[0-9] giây\\.")))
        << *got;

    const auto seen = server.only_request();
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-custom-0123456789");
    EXPECT_EQ(seen.body,
              R"({"model":"qwen3:8b","messages":[{"role":"user","content":"Reply with the single word OK."}],"stream":false,"max_tokens":512})");
}

TEST_F(AskTest, ProviderTestReportsTheSecondsWithOneDecimal) {
    configure_custom();
    server.answer_always(FakeAnswer::stall(std::chrono::milliseconds(400), fakes::chat_answer("OK")));
    const auto got = run_provider_test("custom");
    ASSERT_TRUE(got.has_value()) << got.error();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*got, m, std::regex("trả lời sau ([0-9]+)\\.([0-9]) giây\\.$"))) << *got;
    EXPECT_GE(std::stod(m[1].str() + "." + m[2].str()), 0.4);
    // Sent without a key: none is stored for this address.
    EXPECT_FALSE(server.only_request().header("authorization").has_value());
}

TEST_F(AskTest, ProviderTestFailures) {
    EXPECT_EQ(run_provider_test("OPENAI").error(), "Không có nhà cung cấp AI này.");
    EXPECT_EQ(run_provider_test("openai").error(), "Chưa có khoá OpenAI. Mở VONU AI để nhập.");
    EXPECT_EQ(run_provider_test("custom").error(), "Máy chủ riêng chưa có địa chỉ hoặc tên model. Mở VONU AI để nhập.");
    configure_custom();
    server.answer_always(FakeAnswer::json(Json{{"error", {{"message", "no such model"}}}}, 404));
    EXPECT_EQ(run_provider_test("custom").error(),
              "Máy chủ riêng không có model \"qwen3:8b\" hoặc địa chỉ sai. (404) no such model");
}

TEST_F(AskTest, TheAiThreadIsNamedAndItsFaultsAreCaught) {
    std::string name;
    const auto got = ask_detail::run_on_ai_thread([&]() -> std::expected<std::string, std::string> {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        return "done";
    });
    EXPECT_EQ(got, "done");
    EXPECT_EQ(name, "vonu-ai");

    const auto fault = ask_detail::run_on_ai_thread(
        []() -> std::expected<std::string, std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(fault.error(), "Lỗi bên trong khi gọi AI.");
    const auto failed =
        ask_detail::run_on_ai_thread([]() -> std::expected<std::string, std::string> { return std::unexpected("x"); });
    EXPECT_EQ(failed.error(), "x");
}

TEST_F(AskTest, DefaultProviderModelAndLimits) {
    configure_custom();
    ASSERT_TRUE(save_ai_config_patch(Json{{"default", "custom"}}).has_value());
    server.answer_always(FakeAnswer::json(fakes::chat_answer(" answer ")));

    struct Case {
        std::optional<std::string> model;
        std::uint32_t max_tokens;
        std::string sent_model;
        std::uint32_t sent_max;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, "qwen3:8b", 4096},     {"  ", 100000, "qwen3:8b", 64000},
        {" llama3 ", 64000, "llama3", 64000},    {"org/m@1", 1, "org/m@1", 1},
        {std::nullopt, 64001, "qwen3:8b", 64000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_tokens);
        server.clear_requests();
        AskRequest r = prompt("hi");
        r.model = c.model;
        r.max_tokens = c.max_tokens;
        EXPECT_EQ(ask(r), "answer");
        const Json body = server.only_request().json();
        EXPECT_EQ(body["model"], c.sent_model);
        EXPECT_EQ(body["max_tokens"], c.sent_max);
    }

    // An image alone is something to send.
    server.clear_requests();
    AskRequest image = prompt("   ");
    image.image = AskImage{"image/png", "png"};
    image.system = "Sys";
    image.json = true;
    server.answer_always(FakeAnswer::json(fakes::chat_answer("sure: [1,2]")));
    EXPECT_EQ(ask(image), "[1,2]");
    EXPECT_EQ(server.only_request().body,
              R"({"model":"qwen3:8b","messages":[{"role":"system","content":"Sys\nReturn only one valid JSON value, no explanation, no code fence."},{"role":"user","content":[{"type":"text","text":"   "},{"type":"image_url","image_url":{"url":"data:image/png;base64,cG5n"}}]}],"stream":false,"max_tokens":4096})");
}

TEST_F(AskTest, FailedRequestsAreLoggedWithoutTheKey) {
    const std::string canary = "CANARY-9d41e07bb2c6f5a8";
    configure_custom();
    ASSERT_TRUE(set_provider_key("custom", canary).has_value());
    const std::vector<FakeAnswer> answers = {
        FakeAnswer::json(Json{{"error", {{"message", "Incorrect API key provided: " + canary}}}}, 404),
        FakeAnswer::json(Json{{"error", {{"message", "bad key " + canary}, {"code", 400}}}}),
        FakeAnswer::json(Json{{"error", canary}}, 401),
        FakeAnswer::text(canary + " is not JSON", 200),
        FakeAnswer::redirect("http://127.0.0.1:1/?key=" + canary),
    };
    std::vector<std::string> errors;
    for (const FakeAnswer& answer : answers) {
        server.answer_next(answer);
        auto got = ask(prompt("hi", "custom"));
        ASSERT_FALSE(got.has_value());
        errors.push_back(got.error());
        auto tested = (server.answer_next(answer), run_provider_test("custom"));
        ASSERT_FALSE(tested.has_value());
        errors.push_back(tested.error());
    }
    for (const auto& error : errors) {
        EXPECT_EQ(error.find(canary.substr(7, 6)), std::string::npos) << error;
        EXPECT_EQ(error.find("CANARY"), std::string::npos) << error;
    }

    // Requests to the public hosts that cannot connect (their proxy is a closed port).
    ASSERT_TRUE(set_provider_key("gemini", canary).has_value());
    ASSERT_TRUE(set_provider_key("anthropic", canary).has_value());
    env.set("https_proxy", "http://127.0.0.1:" + std::to_string(test::free_port()));
    EXPECT_EQ(ask(prompt("hi", "gemini")).error(), "Không nối được tới Gemini. Kiểm tra mạng hoặc địa chỉ.");
    EXPECT_EQ(ask(prompt("hi", "anthropic")).error(), "Không nối được tới Claude. Kiểm tra mạng hoặc địa chỉ.");

    const std::string log = ai_log();
    std::vector<std::string> lines;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2 * answers.size() + 2) << log;
    for (std::size_t i = 0; i < 2 * answers.size(); ++i) EXPECT_EQ(lines[i], "custom: " + errors[i]);
    EXPECT_EQ(lines[2 * answers.size()], "gemini: Không nối được tới Gemini. Kiểm tra mạng hoặc địa chỉ.");
    EXPECT_EQ(lines.back(), "anthropic: Không nối được tới Claude. Kiểm tra mạng hoặc địa chỉ.");
    EXPECT_EQ(ask_test::files_containing(data.path(), canary.substr(7, 6)), "");
    EXPECT_EQ(ask_test::files_containing(data.path(), "CANARY"), "");
}

TEST_F(AskTest, ProviderTestsRunSideBySide) {
    configure_custom();
    server.answer_always(FakeAnswer::stall(std::chrono::milliseconds(200), fakes::chat_answer("OK")));
    std::vector<std::expected<std::string, std::string>> outcomes(4);
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes) threads.emplace_back([&outcome] { outcome = run_provider_test("custom"); });
    for (auto& thread : threads) thread.join();
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_TRUE(outcome->starts_with("Dùng được: Máy chủ riêng, model qwen3:8b, trả lời sau ")) << *outcome;
    }
    EXPECT_EQ(server.requests().size(), outcomes.size());
}

TEST_F(AskTest, WithoutDevelopmentModeNothingIsLogged) {
    TempDir home;
    env.unset("APP_DATA_DIR");
    env.set("APPDATA", home.path().string());
    configure_custom();
    ASSERT_TRUE(std::filesystem::exists(home.path() / "VONU" / "ai.json"));
    server.answer_always(FakeAnswer::json(Json::object(), 500));
    EXPECT_EQ(ask(prompt("hi", "custom")).error(), "Máy chủ riêng đang lỗi hoặc quá tải. Thử lại sau. (500)");
    EXPECT_FALSE(std::filesystem::exists(data.path() / "vonu-ai.log"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "VONU" / "vonu-ai.log"));
}

}  // namespace
}  // namespace vonu
