// The main page's first layout, in a real web view: nothing of the held
// document is painted until it is released, by the program or by the page's
// ui_ready through the bridge, and then WebKit's report of its first
// contentful paint reaches the program, which the page itself cannot forge.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/first_layout.h"

namespace vonu::test {
namespace {

TEST(FirstLayout, HeldUntilReleasedThenItsPaintIsReported) {
    Session s;
    WebKitWebContext* ctx = page_context(s);
    ASSERT_NE(ctx, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    shell::hold_first_layout(view);
    GtkWidget* win = show_offscreen(view, 640, 480);
    // The page's own world sees no channel for the report.
    webkit_web_view_load_html(view, R"(<!doctype html><title>start</title><p>Xin chào</p><script>
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const h = window.webkit && window.webkit.messageHandlers;
        document.title = 'page can report: ' + String(Boolean(h && h.vonuPainted));
      }));
    </script>)",
                              "http://127.0.0.1:9/");
    ASSERT_TRUE(spin_until([&] { return title_of(view).rfind("page can report:", 0) == 0; }, 20s)) << title_of(view);
    EXPECT_EQ(title_of(view), "page can report: false");
    // Frames ran, yet the held document painted nothing.
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(shell::first_paint_reported(view));

    shell::release_first_layout(view);
    EXPECT_TRUE(spin_until([&] { return shell::first_paint_reported(view); }, 20s)) << "no paint report after the release";
    gtk_widget_destroy(win);
}

TEST(FirstLayout, ThePagesUiReadyThroughTheBridgeReleasesIt) {
    Session s;
    WebKitWebContext* ctx = page_context(s);
    ASSERT_NE(ctx, nullptr);
    struct Case {
        const char* command;
        bool released;
    } cases[] = {{"ui_ready", true}, {"core_info", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
        std::vector<std::string> calls;
        // The program's side answers and does nothing else: no release of its own.
        shell::install_bridge(view, shell::BridgeHandlers{[&](const std::string& name, const std::string&, bool,
                                                              shell::BridgeReplyPtr r) {
                                                              calls.push_back(name);
                                                              r->ok("null");
                                                          },
                                                          {},
                                                          {}});
        shell::hold_first_layout(view);
        GtkWidget* win = show_offscreen(view, 640, 480);
        const std::string page = std::string(R"(<!doctype html><title>start</title><p>Xin chào</p><script>
          requestAnimationFrame(() => window.__VONU_BRIDGE__.invoke(')") + c.command + R"(').then(() => { document.title = 'sent'; }));
        </script>)";
        webkit_web_view_load_html(view, page.c_str(), "vonu://localhost/index.html");
        ASSERT_TRUE(spin_until([&] { return title_of(view) == "sent"; }, 20s)) << title_of(view);
        EXPECT_EQ(calls, std::vector<std::string>{c.command});
        if (c.released) {
            EXPECT_TRUE(spin_until([&] { return shell::first_paint_reported(view); }, 20s)) << "still held";
        } else {
            spin_until([] { return false; }, std::chrono::milliseconds(500));
            EXPECT_FALSE(shell::first_paint_reported(view)) << "another command released the hold";
        }
        gtk_widget_destroy(win);
    }
}

}  // namespace
}  // namespace vonu::test
