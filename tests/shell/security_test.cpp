// The page can reach nothing but its own origin and the program's commands.
#include <gtest/gtest.h>

#include <atomic>

#include "harness.h"
#include "tests/support/local_server.h"

namespace vonu::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(Security, PolicyAndNavigationKeepThePageOnItsOwnOrigin) {
    std::atomic<int> requests{0};
    LocalServer server;
    // Runs before any route is looked up, so a request of whatever method or path is counted.
    server.http().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("<script>alert(1)</script>", "text/html");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.start();

    Session s;
    Proc p = s.spawn({test_program(), "--page=probe:" + std::to_string(server.port())}, "app");
    Json r;
    bool done = wait_until(
        [&] {
            r = page_record(s);
            // Until the page has written "probes", the non-const [] adds a null there, and
            // contains is false on null; the wait simply goes on.
            return !r.is_null() && r["probes"].contains("stillHere");
        },
        40s);
    // Comes before the ASSERT, which returns from the test when it fails and would skip the stop.
    server.stop();
    ASSERT_TRUE(done) << p.stderr_text() << r.dump();

    // Zero says something only because the wait above saw the probes' results: a page that never
    // ran would also have sent nothing.
    EXPECT_EQ(requests.load(), 0) << "the page reached another origin";
    EXPECT_EQ(r["inline"], false) << "an inline script ran";
    EXPECT_EQ(r["injected"], false) << "a script made at run time ran";
    // The policy itself refused it (not some other rule).
    bool script_src = false;
    // rfind with position 0 tests for a prefix, so "script-src-elem" counts as well as
    // "script-src". One such entry is enough; other directives may be in the list too.
    for (const auto& v : r["violations"]) script_src = script_src || v.get<std::string>().rfind("script-src", 0) == 0;
    EXPECT_TRUE(script_src) << r["violations"].dump();
    EXPECT_EQ(r["probes"]["stillHere"], "vonu://localhost");
    EXPECT_EQ(r["probes"]["fetch"][0], "rejected");
    EXPECT_EQ(r["probes"]["image"], "error");
    EXPECT_EQ(r["probes"]["popup"], "blocked");

    // Framework commands outside the bridge's four, and near-miss names, are refused.
    EXPECT_EQ(r["refused"]["framework"], Json::parse(R"(["rejected","Command plugin:window|set_size not found"])"));
    // The name differs from core_info only in its first letter, so names are matched with their
    // case. The whole answer is compared, which makes the wording of the message part of the
    // contract.
    EXPECT_EQ(r["refused"]["caseDiffers"], Json::parse(R"(["rejected","Command Core_info not found"])"));
    EXPECT_EQ(r["refused"]["missingArg"],
              Json::parse(R"(["rejected","invalid args `key` for command `ai_key_set`: command ai_key_set missing required key key"])"));
    p.kill_now();
}

}  // namespace
}  // namespace vonu::test
