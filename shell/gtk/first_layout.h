#pragma once
// The main page is laid out once, when its start-up has finished: in the
// frame in which it sends ui_ready, whose root mark (see the bridge) the hold
// waits for, or when release_first_layout removes the hold. Until then
// its document is not rendered, so the scripts run without waiting behind
// WebKit's style and font work for a page that no one sees yet, and every font
// face the page declares starts loading, so that the one layout finds them in
// and the first frame shown has its own fonts. WebKit's report of that
// frame's paint tells the fit check, without reading pixels, when it is in.
#include <webkit2/webkit2.h>

namespace vonu::shell {

// Before the view's first load. Also listens for WebKit's report of the
// document's first contentful paint (see first_paint_reported).
void hold_first_layout(WebKitWebView* view);

// Removes the hold: the document is rendered from now on, marked or not;
// later calls do nothing.
void release_first_layout(WebKitWebView* view);

// Whether WebKit has reported the held document's first contentful paint (a
// frame with text or an image). The report is a task that runs after the
// frame has gone to the window process, so by then the view holds it.
bool first_paint_reported(WebKitWebView* view);

}  // namespace vonu::shell
