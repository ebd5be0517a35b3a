// The fake provider as a program, as end-to-end suites of other folders use
// it: it prints its port, serves the scripted answers and records requests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "ai/requests.h"
#include "ask_env.h"

namespace vonu {
namespace {

#ifdef FAKE_PROVIDER_PROGRAM
TEST(FakeProviderProgram, ServesTheScriptAndRecordsRequests) {
    test::TempDir dir;
    const auto script = dir.path() / "script.json";
    const auto record = dir.path() / "seen.jsonl";
    test::write_text(script, R"({"answers": [{"status": 429, "body": {"error": {"message": "later"}}}],
                               "always": {"body": {"choices": [{"message": {"content": "OK"}}]}}})");

    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execl(FAKE_PROVIDER_PROGRAM, FAKE_PROVIDER_PROGRAM, script.c_str(), "--record", record.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    FILE* out = ::fdopen(from_child[0], "r");
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const int port = std::atoi(line);
    ASSERT_GT(port, 0);

    ProviderRequest r;
    r.id = "openrouter";
    r.name = "OpenRouter";
    r.model = "m";
    r.base_url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
    r.prompt = "hi";
    r.max_tokens = 7;
    EXPECT_EQ(send_provider_request(r).error(),
              "OpenRouter báo hết hạn mức hoặc gọi quá nhanh. Đợi một lát hoặc kiểm tra gói đang dùng. (429)");
    EXPECT_EQ(send_provider_request(r), "OK");

    ::close(to_child[1]);  // end of input ends the program
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::fclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto seen = test::read_lines(record);
    for (const auto& text : seen) {
        const Json request = Json::parse(text);
        EXPECT_EQ(request["path"], "/api/v1/chat/completions");
        EXPECT_EQ(Json::parse(request["body"].get<std::string>())["max_tokens"], 7);
    }
    EXPECT_EQ(seen.size(), 2u);
}
#endif

}  // namespace
}  // namespace vonu
