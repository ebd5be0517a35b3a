// A key used through failing requests and refused inputs never shows up in a
// returned text, in the AI log or in any file of the data or AI folders.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ai/ai_config.h"
#include "ai/http.h"
#include "ai/keys.h"
#include "ai/provider_list.h"
#include "platform/credentials.h"
#include "tests/support/local_server.h"

namespace vonu {
namespace {

namespace fs = std::filesystem;
using test::LocalServer;
using test::ScopedEnv;
using test::TempDir;

TEST(Canary, KeyNeverLeaks) {
    const std::string canary = "CanaryKey-7f3a9b2c1d5e";
    TempDir dir;
    ScopedEnv dev("APP_DATA_DIR", dir.path().string());
    ScopedEnv dev_id("VONU_AI_DEV_ID", fmt::format("aicfg-canary-{}", ::getpid()));

    // A server that echoes whatever credentials it was sent, in every shape.
    LocalServer server;
    server.http().Post(R"(/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string seen = req.get_header_value("Authorization") + " " + req.get_header_value("x-api-key") +
                                 " " + req.get_header_value("x-goog-api-key");
        res.status = std::stoi(req.matches[1]);
        if (res.status == 302) res.set_header("Location", "http://127.0.0.1:1/?key=" + canary);
        if (res.status == 200)
            res.set_content("not json " + seen, "text/plain");
        else
            res.set_content(Json{{"error", {{"message", "bad key: " + seen + " (" + canary.substr(3) + "x)"}}}}.dump(),
                            "application/json");
    });
    server.start();

    std::vector<std::string> texts;
    ASSERT_TRUE(save_ai_config_patch(Json{{"providers", {{"custom", {{"baseUrl", server.url("/v1")}}}}}}));
    for (const char* id : {"openai", "anthropic", "gemini", "custom"}) ASSERT_TRUE(set_provider_key(id, canary));
    for (const char* id : {"local", "nobody"}) texts.push_back(set_provider_key(id, canary).error());
    texts.push_back(set_provider_key("openai", canary + " x").error());
    texts.push_back(set_provider_key("openai", canary + "é").error());

    const HttpCaller caller{"custom", "Máy chủ riêng", "m", canary};
    const HttpHeaders headers = {
        {"Authorization", "Bearer " + canary}, {"x-api-key", canary}, {"x-goog-api-key", canary}};
    for (int status : {200, 302, 400, 401, 404, 418, 429, 500}) {
        auto got = http_post_json(caller, server.url("/" + std::to_string(status)), headers, Json{{"k", canary}});
        ASSERT_FALSE(got) << status;
        texts.push_back(got.error());
    }
    texts.push_back(http_post_json(caller, server.url("/404"), {{"Authorization", canary + "\n"}}, {}).error());
    texts.push_back(http_post_json(caller, "http://127.0.0.1:1/", headers, {}).error());
    texts.push_back(provider_list().dump());
    for (const auto& t : texts) write_ai_log(t);  // what the ask path logs

    for (const auto& t : texts) EXPECT_EQ(t.find(canary.substr(0, 12)), std::string::npos) << t;
    ASSERT_TRUE(fs::exists(dir.path() / "vonu-ai.log"));
    // Every file under the data folder (ai.json, the log) and the home folder (config, data, keyrings).
    std::vector<fs::path> roots = {dir.path()};
    // The throwaway HOME of scripts/with-keyring also holds the keyring files.
    if (const char* home = std::getenv("HOME"); home && std::getenv("VONU_KEYRING_SESSION")) roots.emplace_back(home);
    int files = 0;
    for (const auto& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec || !it->is_regular_file(ec) || it->file_size(ec) > (64u << 20)) continue;
            ++files;
            EXPECT_EQ(test::read_text(it->path()).find(canary), std::string::npos) << it->path();
        }
    }
    EXPECT_GT(files, 1);
    for (const char* id : {"openai", "anthropic", "gemini", "custom"}) (void)set_provider_key(id, "");
}

}  // namespace
}  // namespace vonu
