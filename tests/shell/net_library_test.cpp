// The windowed mode maps libcurl only once it sends a request, and a request
// sent then works.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "harness.h"
#include "tests/support/local_server.h"

namespace vonu::test {
namespace {

using Json = nlohmann::ordered_json;

// Reads the list of mapped files that Linux keeps for the process. A line for a file ends in its
// path, so "/libcurl" finds a library such as /usr/lib/libcurl.so.4 wherever it is installed. A
// list that cannot be opened gives no lines, and so the answer false.
bool maps_libcurl(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

TEST(NetLibrary, LoadedAtTheFirstRequestAndThenUsed) {
    std::atomic<int> asked{0};
    std::string body;
    LocalServer server;
    server.http().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        // Counted after body is stored: the test reads the atomic count before it reads body, so
        // it sees the text that came with the counted request.
        ++asked;
        // Json::array fixes choices as a list, since nlohmann turns braces full of string-led
        // pairs into an object.
        Json answer = {{"choices", Json::array({{{"index", 0},
                                                 {"message", {{"role", "assistant"}, {"content", "OK"}}},
                                                 {"finish_reason", "stop"}}})}};
        res.set_content(answer.dump(), "application/json");
    });
    server.start();

    Session s;
    Proc p = s.spawn({test_program(), "--page=net:" + std::to_string(server.port())}, "app");
    // The page has started and asked to be shown: the start-up is over.
    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s)) << p.stderr_text();
    ASSERT_TRUE(wait_until([&] { return s.main_window().has_value() && s.main_window()->mapped; }, 30s));
    // Looked at before the second start and again at the end, both times in the first process:
    // only then is the mapping known to have come with what happened in between.
    EXPECT_FALSE(maps_libcurl(p.pid)) << "libcurl is loaded at start";

    // This start runs to its end while the first program stays up; the page record and the
    // mappings checked below are those of the first.
    auto [rc, out] = s.run({test_program(), "--provider=custom"}, 30s);
    EXPECT_EQ(rc, 0) << out;
    Json r;
    ASSERT_TRUE(wait_until(
        [&] {
            r = page_record(s);
            return !r.is_null() && r.contains("aiTest");
        },
        30s))
        << p.stderr_text() << r.dump();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_NE(body.find(R"("model":"m1")"), std::string::npos) << body;
    // Fatal, because the next check reads entry 1 as a string, and get throws on another JSON
    // type.
    ASSERT_EQ(r["aiTest"][0], "resolved") << r["aiTest"].dump();
    EXPECT_NE(r["aiTest"][1].get<std::string>().find("Dùng được: Máy chủ riêng, model m1"), std::string::npos) << r["aiTest"].dump();
    EXPECT_TRUE(maps_libcurl(p.pid));
    server.stop();
    p.kill_now();
}

}  // namespace
}  // namespace vonu::test
