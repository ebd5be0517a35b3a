// The provider test and ask for "local" against the stand-in llama-server,
// started by the real supervisor as a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "ai/ask.h"
#include "ai/sidecar.h"
#include "ask_env.h"

namespace vonu {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Waits (bounded) until the supervisor holds no server any more.
bool server_stopped_within(std::chrono::seconds limit) {
    return test::eventually([] { return !running_sidecar(); }, limit);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A stop writes its line after the state has let go of the server, into the
// folder the environment names at that moment: waiting for it keeps a late
// line out of the next test's folder.
bool stops_logged_within(const std::filesystem::path& log, std::chrono::seconds limit) {
    return test::eventually(
        [&] {
            const std::string text = test::read_text(log);
            return occurrences(text, ": da khoi dong (pid=") == occurrences(text, ": da tat (pid=");
        },
        limit);
}


class LocalAskTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef FAKE_LLAMA_SERVER
        GTEST_SKIP() << "the stand-in llama-server is not built";
#else
        env.set("APP_DATA_DIR", data.path().string());
        env.set("LLAMA_SERVER_PATH", FAKE_LLAMA_SERVER);
        for (const char* file : {"model.gguf", "mmproj.gguf"}) std::ofstream(data.path() / file) << "gguf";
        env.set("GEMMA_MODEL_PATH", (data.path() / "model.gguf").string());
        env.set("GEMMA_MMPROJ_PATH", (data.path() / "mmproj.gguf").string());
        port = test::free_port();
        env.set("LLAMA_PORT", std::to_string(port));
        env.set("FAKE_LLAMA_RECORD", (data.path() / "starts.jsonl").string());
        env.set("FAKE_LLAMA_HEALTHY_AFTER_MS", "300");
        // A short idle stop lets each test end with its server stopped.
        sidecar_detail::SidecarTimings timings;
        timings.health_wait = std::chrono::milliseconds(30'000);
        timings.health_pause = std::chrono::milliseconds(50);
        timings.idle_stop = std::chrono::milliseconds(700);
        saved_timings = sidecar_detail::sidecar_timings();
        sidecar_detail::set_sidecar_timings(timings);
#endif
    }
    void TearDown() override {
        EXPECT_TRUE(server_stopped_within(std::chrono::seconds(20)));
        EXPECT_TRUE(stops_logged_within(data.path() / "vonu-ai.log", std::chrono::seconds(20)));
        sidecar_detail::set_sidecar_timings(saved_timings);
    }

    ScopedEnv env;
    TempDir data;
    int port = 0;
    sidecar_detail::SidecarTimings saved_timings;
};

TEST_F(LocalAskTest, ProviderTestStartsTheServerAndReusesIt) {
    // Idle long enough for the second ask to find the first server.
    auto timings = sidecar_detail::sidecar_timings();
    timings.idle_stop = std::chrono::milliseconds(5000);
    sidecar_detail::set_sidecar_timings(timings);
    const auto got = run_provider_test("local");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(std::regex_match(
        *got, std::regex("Dùng được: Gemma trên máy, model gemma-4-E4B-it, trả lời sau [0-9]+\\.[0-9] giây\\.")))
        << *got;
    const auto running = running_sidecar();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->port, port);

    AskRequest again;
    again.prompt = "hi";
    again.provider = "local";
    EXPECT_EQ(ask(again), "OK");
    EXPECT_EQ(test::read_lines(data.path() / "starts.jsonl").size(), 1u);
}

TEST_F(LocalAskTest, AFailedRequestStillArmsTheIdleStop) {
    AskRequest request;
    request.prompt = "hi";
    request.provider = "local";
    request.json = true;  // the stand-in answers "OK", which holds no JSON
    const auto got = ask(request);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Gemma trên máy trả về không đúng dạng JSON.");
    // The only idle stop armed is the one after the failed request.
    EXPECT_TRUE(server_stopped_within(std::chrono::seconds(20)));
    const std::string log = test::read_text(data.path() / "vonu-ai.log");
    EXPECT_NE(log.find("local: Gemma trên máy trả về không đúng dạng JSON.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sidecar 'llama-server': het thoi gian cho, tu tat"), std::string::npos) << log;
}

TEST_F(LocalAskTest, MissingPackFilesEndTheAskWithoutALogLine) {
    env.set("GEMMA_MODEL_PATH", (data.path() / "absent.gguf").string());
    AskRequest request;
    request.prompt = "hi";
    request.provider = "local";
    const auto got = ask(request);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Chưa có gói AI chạy trên máy (thiếu: model). Mở VONU AI để tải.");
    EXPECT_FALSE(std::filesystem::exists(data.path() / "vonu-ai.log"));
}

}  // namespace
}  // namespace vonu
