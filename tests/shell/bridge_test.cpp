// The bridge inside a real web view: calls keep member order, failures carry
// their text, events reach listeners, and a page of another origin is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>

#include "harness.h"
#include "in_process.h"
#include "shell/gtk/bridge.h"
#include "util/json.h"

namespace vonu::test {
namespace {

// One invocation as the handler received it: args is the JSON text, or the marker <bytes> when the
// body was binary.
struct Call {
    std::string name, args;
};

TEST(Bridge, CallsEventsAndTheOriginCheckInARealWebView) {
    Session s;
    WebKitWebContext* ctx = page_context(s);
    ASSERT_NE(ctx, nullptr);
    // Both views' handlers append here through a reference, so the vector is declared before the
    // views and its order is the order in which calls reached the handler.
    std::vector<Call> calls;
    auto make_view = [&] {
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
        // The reply text {"b":1,"a":{"z":0,"y":1}} has its keys out of alphabetical order on
        // purpose: a step that sorted members on the way to the page would change it and fail the
        // echo check. The thread for "later" copies r, so the reply object outlives the handler's
        // return.
        shell::install_bridge(view, shell::BridgeHandlers{
                                        [&](const std::string& name, const std::string& args, bool bytes, shell::BridgeReplyPtr r) {
                                            calls.push_back({name, bytes ? "<bytes>" : args});
                                            if (name == "fail")
                                                r->error("lỗi: boom");
                                            else if (name == "later")  // replied from another thread
                                                std::thread([r] { r->ok("[1,2]"); }).detach();
                                            else
                                                r->ok(R"({"b":1,"a":{"z":0,"y":1}})");
                                        },
                                        {},
                                        {},
                                    });
        show_offscreen(view);
        return view;
    };
    // The page reports through its title, the one thing the test reads back: done() adds
    // "name=value" and rewrites the whole title. The calls are issued in the order echo, fail,
    // raw, later, deep, and the index checks on calls below rely on that. "listen=ready" is
    // written after both listeners were registered and the "gone" one was removed again, so events
    // sent after it meet a settled state.
    const char* script = R"(<!doctype html><title>start</title><script>
      const B = window.__VONU_BRIDGE__;
      const results = [];
      const done = (k, v) => { results.push(k + '=' + v); document.title = results.join(' | '); };
      B.invoke('echo', {z: 1, a: [2, {y: 1, x: 0}]}).then(v => done('echo', JSON.stringify(v)), e => done('echo', 'E:' + e));
      B.invoke('fail').then(v => done('fail', 'ok'), e => done('fail', 'E:' + e));
      B.invoke('raw', new Uint8Array([1, 2])).then(v => done('raw', 'ok'), e => done('raw', 'E:' + e));
      B.invoke('later').then(v => done('later', JSON.stringify(v)), e => done('later', 'E:' + e));
      // Far deeper than writing the value back out could take on the stack.
      const deep = '['.repeat(400000) + ']'.repeat(400000);
      window.webkit.messageHandlers.vonu.postMessage('{"kind":"invoke","name":"deep","args":' + deep + '}')
        .then(r => done('deep', JSON.parse(r).ok), e => done('deep', 'E:' + e));
      B.listen('nav', p => done('nav', JSON.stringify(p))).then(un => {
        B.listen('gone', p => done('gone', 'should not arrive')).then(un2 => { un2(); done('listen', 'ready'); });
      });
    </script>)";

    // The page's own origin: every call goes through.
    WebKitWebView* own = make_view();
    webkit_web_view_load_html(own, script, "vonu://localhost/index.html");
    auto has_all = [&](std::initializer_list<const char*> keys) {
        std::string t = title_of(own);
        for (const char* k : keys)
            if (t.find(k) == std::string::npos) return false;
        return true;
    };
    // "raw=" is not among the awaited keys; for that call just what the handler received is
    // checked.
    ASSERT_TRUE(spin_until([&] { return has_all({"echo=", "fail=", "later=", "deep=", "listen=ready"}); }, 20s)) << title_of(own);
    // Sent before "nav", so the wait for "nav=" also gives a listener that was not removed the
    // time to write "should not arrive".
    shell::emit_to_page(own, "gone", "1");
    shell::emit_to_page(own, "nav", R"({"q":1,"p":2})");
    ASSERT_TRUE(spin_until([&] { return title_of(own).find("nav=") != std::string::npos; }, 20s)) << title_of(own);
    std::string t = title_of(own);
    EXPECT_NE(t.find(R"(echo={"b":1,"a":{"z":0,"y":1}})"), std::string::npos) << t;
    EXPECT_NE(t.find("fail=E:lỗi: boom"), std::string::npos) << t;
    EXPECT_NE(t.find("later=[1,2]"), std::string::npos) << t;
    EXPECT_NE(t.find(R"(nav={"q":1,"p":2})"), std::string::npos) << t;
    EXPECT_EQ(t.find("should not arrive"), std::string::npos) << t;
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "echo");
    // The members arrive as the page wrote them, z before a and y before x; sorted keys would give
    // a different text.
    EXPECT_EQ(calls[0].args, R"({"z":1,"a":[2,{"y":1,"x":0}]})");
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2].name, "raw");
    EXPECT_EQ(calls[2].args, "<bytes>");
    // The page gets a normal successful reply even for this nesting, because the handler answers
    // "deep" like any unnamed case.
    EXPECT_NE(t.find("deep=true"), std::string::npos) << t;
    auto deep = std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.name == "deep"; });
    ASSERT_NE(deep, calls.end());
    // The handler gets a text the dispatcher's own depth check refuses.
    auto parsed = Json::parse(deep->args, nullptr, false);
    // With exceptions turned off, a parse failure yields a discarded value, so this must hold
    // before the nesting is measured.
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_TRUE(json_nesting_exceeds(parsed));
    // The page's array is 800,000 characters long, so a text under 1000 shows that the handler was
    // given a short one which is still nested too deeply, not the original.
    EXPECT_LT(deep->args.size(), 1000u);

    // Another origin in the same kind of view: refused before any handler runs.
    calls.clear();
    // This view's handler writes to the same vector, which is why it was cleared first: any entry
    // found at the end comes from the foreign page.
    WebKitWebView* other = make_view();
    webkit_web_view_load_html(other, R"(<!doctype html><title>start</title><script>
      window.__VONU_BRIDGE__.invoke('echo', {}).then(v => document.title = 'ok', e => document.title = 'E:' + e);
    </script>)",
                              "http://127.0.0.1:9/");
    // Either outcome ends the wait, so a call that was wrongly accepted fails at the comparison
    // below with its title instead of running into the timeout.
    ASSERT_TRUE(spin_until([&] { return title_of(other).rfind("E:", 0) == 0 || title_of(other) == "ok"; }, 20s)) << title_of(other);
    EXPECT_EQ(title_of(other), std::string("E:") + shell::kForeignOriginError);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace vonu::test
