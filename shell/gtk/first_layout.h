#pragma once
// The main page is laid out once, when its start-up has finished. Until then
// its document is not rendered, so the scripts run without waiting behind
// WebKit's style and font work for a page that no one sees yet, and every font
// face the page declares starts loading, so that the one layout finds them in
// and the first frame shown has its own fonts.
#include <webkit2/webkit2.h>

namespace vonu::shell {

// Before the view's first load.
void hold_first_layout(WebKitWebView* view);

// The document is rendered from now on; later calls do nothing.
void release_first_layout(WebKitWebView* view);

}  // namespace vonu::shell
