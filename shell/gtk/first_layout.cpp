#include "shell/gtk/first_layout.h"

namespace vonu::shell {

namespace {

constexpr const char* kHoldKey = "vonu-first-layout";
constexpr const char* kHoldCss = "html { display: none !important; }";
// Once parsing has ended, so the page's stylesheets have declared their faces.
// In a world of its own: the page's scripts and this one never see each other.
constexpr const char* kFontsScript = "for (const face of document.fonts) face.load().catch(() => {});";
constexpr const char* kFontsWorld = "vonu-fonts";

}  // namespace

void hold_first_layout(WebKitWebView* view) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kHoldCss, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    g_object_set_data_full(G_OBJECT(view), kHoldKey, sheet,
                           [](gpointer p) { webkit_user_style_sheet_unref(static_cast<WebKitUserStyleSheet*>(p)); });
    WebKitUserScript* fonts = webkit_user_script_new_for_world(kFontsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kFontsWorld,
                                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, fonts);
    webkit_user_script_unref(fonts);
}

void release_first_layout(WebKitWebView* view) {
    auto* sheet = static_cast<WebKitUserStyleSheet*>(g_object_get_data(G_OBJECT(view), kHoldKey));
    if (sheet == nullptr) return;
    webkit_user_content_manager_remove_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    g_object_set_data(G_OBJECT(view), kHoldKey, nullptr);
}

}  // namespace vonu::shell
