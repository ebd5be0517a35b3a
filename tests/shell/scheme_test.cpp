// The page's files as the store holds them and as the web view receives them.
// (The policy's effect inside the page is in security_test.)
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "harness.h"
#include "in_process.h"
#include "shell/gtk/asset_store.h"

namespace vonu::test {
namespace {

// Compared as one whole string, so the order of the directives, the spaces and the missing last
// semicolon all count. The compiler joins the two literals; the space that ends the first one
// separates them.
constexpr const char* kPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; script-src 'self'; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none'; frame-src 'none'";

// Asks the store directly, so it needs neither a session nor GTK.
TEST(Scheme, StoreAnswersKeysWithTypesAndThePolicyForHtml) {
    EXPECT_TRUE(shell::verify_assets());
    auto html = shell::find_asset("/index.html");
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(html->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(html->csp, kPolicy);  // the test page's inline script gets no digest
    EXPECT_NE(html->body.find("<script src=\"test.js\">"), std::string::npos);
    auto js = shell::find_asset("/test.js");
    ASSERT_TRUE(js.has_value());
    EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
    // The policy goes with the HTML document alone; a script file carries none.
    EXPECT_EQ(js->csp, "");
    // Each key misses a stored one by a detail: no file name, no leading slash, other case, a
    // slash at the end, a ".." that is not resolved. "/" finds nothing here although the web view
    // gets 200 for the root below, so the root is not turned into the index page by find_asset.
    for (const char* missing : {"/", "index.html", "/INDEX.html", "/index.html/", "/../index.html", ""})
        EXPECT_FALSE(shell::find_asset(missing).has_value()) << missing;
    struct Case {
        const char* key;
        const char* type;
    } types[] = {{"/a.css", "text/css; charset=utf-8"}, {"/f.woff2", "font/woff2"}, {"/i.png", "image/png"},
                 {"/i.svg", "image/svg+xml"}, {"/l.txt", "text/plain; charset=utf-8"}, {"/x.bin", "application/octet-stream"}};
    // The type follows from the key's extension alone; an extension without a type of its own,
    // like .bin, ends as application/octet-stream.
    for (const auto& c : types) EXPECT_EQ(shell::content_type_for(c.key), c.type) << c.key;
}

// Loads four addresses one after the other in a single view and compares what WebKit reports for
// each. The session comes first because page_context puts GTK on its display.
TEST(Scheme, TheWebViewReceivesTypesPolicyAndNotFound) {
    Session s;
    WebKitWebContext* ctx = page_context(s);
    ASSERT_NE(ctx, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    // The returned window need not be kept: GTK itself holds a toplevel window until it is
    // destroyed.
    show_offscreen(view);

    struct Seen {
        int status = 0;
        std::string mime;
    };
    std::map<std::string, Seen> seen;
    auto watch = [&](const char* uri) {
        webkit_web_view_load_uri(view, uri);
        auto end = std::chrono::steady_clock::now() + 20s;
        // Both conditions are needed: a view with nothing loaded yet has no main resource, and one
        // that is still loading has no final answer.
        while (webkit_web_view_is_loading(view) || webkit_web_view_get_main_resource(view) == nullptr) {
            if (std::chrono::steady_clock::now() > end) break;
            // Does not block when no event is waiting, so the deadline above is checked even if
            // WebKit stays silent.
            g_main_context_iteration(nullptr, FALSE);
        }
        WebKitWebResource* r = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* resp = r ? webkit_web_resource_get_response(r) : nullptr;
        Seen out;
        // Without a response the entry keeps status 0, which none of the expected values equals,
        // so a load that gave nothing fails the checks.
        if (resp) {
            out.status = static_cast<int>(webkit_uri_response_get_status_code(resp));
            // The type may be null, and a std::string must not be made from a null pointer.
            out.mime = webkit_uri_response_get_mime_type(resp) ? webkit_uri_response_get_mime_type(resp) : "";
        }
        seen[uri] = out;
    };
    watch("vonu://localhost/");
    watch("vonu://localhost/test.css");
    watch("vonu://localhost/nothing-here.js");
    watch("vonu://elsewhere/index.html");
    EXPECT_EQ(seen["vonu://localhost/"].status, 200);
    // Only the bare type is reported here, although the store's content type also names the
    // charset.
    EXPECT_EQ(seen["vonu://localhost/"].mime, "text/html");
    EXPECT_EQ(seen["vonu://localhost/test.css"].status, 200);
    EXPECT_EQ(seen["vonu://localhost/test.css"].mime, "text/css");
    EXPECT_EQ(seen["vonu://localhost/nothing-here.js"].status, 404);
    // The path exists in the store, so the 403 comes from the host. An unknown path on the right
    // host gives 404 instead.
    EXPECT_EQ(seen["vonu://elsewhere/index.html"].status, 403);
}

}  // namespace
}  // namespace vonu::test
