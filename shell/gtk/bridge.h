#pragma once
// The page-side interface object and the native end of its calls.
//
// Page side (injected at document start into the top frame):
//   window.__VONU_BRIDGE__.invoke(name, args) -> Promise (rejects with the error text)
//   window.__VONU_BRIDGE__.listen(event, handler) -> Promise<unlisten function>
//   window.__VONU_BRIDGE__.startDragging(), .toggleMaximize() -> Promise
// Calls cross as JSON text through one script message handler with reply, so
// member order survives; events come back through evaluate_javascript.
// invoke('ui_ready') first marks the document's root with kReadyAttribute, so
// that what waits for the page's start-up (the first-layout hold) ends in the
// very frame that sends it, without waiting for the command to cross.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace vonu::shell {

// One reply, exactly once, on the main thread: ok with JSON text, or an error text.
class BridgeReply {
public:
    virtual ~BridgeReply() = default;
    virtual void ok(const std::string& json_text) = 0;
    virtual void error(const std::string& text) = 0;
};
using BridgeReplyPtr = std::shared_ptr<BridgeReply>;

struct BridgeHandlers {
    // A program command: name as sent, the argument object as JSON text;
    // bytes when the page passed raw bytes instead of an object.
    std::function<void(const std::string& name, const std::string& args_json, bool bytes, BridgeReplyPtr reply)> invoke;
    std::function<void()> start_drag;
    std::function<void()> toggle_maximize;
};

// Installs the page script and the message handler on the view's content manager.
void install_bridge(WebKitWebView* view, BridgeHandlers handlers);

// Sends an event to the page: name and payload as JSON text.
void emit_to_page(WebKitWebView* view, const std::string& event, const std::string& payload_json);

// The message handler's name and the page-side refusal for other origins.
inline constexpr const char* kBridgeHandlerName = "vonu";
inline constexpr const char* kReadyAttribute = "data-vonu-ready";
inline constexpr const char* kForeignOriginError = "commands are only available to the page's own origin";

}  // namespace vonu::shell
