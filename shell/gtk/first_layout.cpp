#include "shell/gtk/first_layout.h"

#include <string>

#include "shell/gtk/bridge.h"

namespace vonu::shell {

namespace {

constexpr const char* kHoldKey = "vonu-first-layout";
constexpr const char* kPaintedKey = "vonu-first-paint";

// Once parsing has ended, so the page's stylesheets have declared their faces.
// In a world of its own: the page's scripts and this one never see each other,
// and only this world can send the paint report.
constexpr const char* kStartScript = R"JS(
for (const face of document.fonts) face.load().catch(() => {});
try {
  new PerformanceObserver((list, observer) => {
    if (list.getEntriesByName('first-contentful-paint').length === 0) return;
    observer.disconnect();
    window.webkit.messageHandlers.vonuPainted.postMessage('');
  }).observe({ type: 'paint', buffered: true });
} catch (e) {}
)JS";
constexpr const char* kStartWorld = "vonu-start";
constexpr const char* kPaintHandler = "vonuPainted";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
    g_object_set_data(G_OBJECT(view), kPaintedKey, GINT_TO_POINTER(1));
}

}  // namespace

void hold_first_layout(WebKitWebView* view) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    // Until the page's ui_ready marks the root; see the bridge.
    const std::string css = std::string("html:not([") + kReadyAttribute + "]) { display: none !important; }";
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    g_object_set_data_full(G_OBJECT(view), kHoldKey, sheet,
                           [](gpointer p) { webkit_user_style_sheet_unref(static_cast<WebKitUserStyleSheet*>(p)); });
    WebKitUserScript* start = webkit_user_script_new_for_world(kStartScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kStartWorld,
                                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, start);
    webkit_user_script_unref(start);
    // Ends with the view, whichever of the two goes first.
    const std::string signal = std::string("script-message-received::") + kPaintHandler;
    g_signal_connect_object(ucm, signal.c_str(), G_CALLBACK(on_painted), view, G_CONNECT_DEFAULT);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, kPaintHandler, kStartWorld);
}

void release_first_layout(WebKitWebView* view) {
    auto* sheet = static_cast<WebKitUserStyleSheet*>(g_object_get_data(G_OBJECT(view), kHoldKey));
    if (sheet == nullptr) return;
    webkit_user_content_manager_remove_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    g_object_set_data(G_OBJECT(view), kHoldKey, nullptr);
}

bool first_paint_reported(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kPaintedKey) != nullptr; }

}  // namespace vonu::shell
