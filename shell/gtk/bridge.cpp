#include "shell/gtk/bridge.h"

#include <limits>
#include <string_view>
#include <utility>

#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme.h"
#include "util/json.h"

namespace vonu::shell {

namespace {

// Kept small and self-contained: it runs before any page script.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__VONU_BRIDGE__) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vonu;
  const listeners = new Map();
  let nextId = 1;
  function send(kind, name, args) {
    if (!port) return Promise.reject('bridge unavailable');
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const text = JSON.stringify({ kind, name, args: args === undefined || bytes ? {} : args, bytes });
    return port.postMessage(text).then((reply) => {
      const r = JSON.parse(reply);
      if (r.ok) return r.value === undefined ? null : JSON.parse(r.value);
      throw r.error;
    });
  }
  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const h of Array.from(set.values())) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  }
  function invoke(name, args) {
    if (name === 'ui_ready' && document.documentElement) document.documentElement.setAttribute('data-vonu-ready', '');
    return send('invoke', name, args);
  }
  const bridge = Object.freeze({
    invoke: (name, args) => invoke(String(name), args),
    listen: (event, handler) => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      const id = nextId++;
      listeners.get(name).set(id, handler);
      return Promise.resolve(() => { const s = listeners.get(name); if (s) s.delete(id); });
    },
    startDragging: () => send('drag', '', {}),
    toggleMaximize: () => send('toggle_maximize', '', {}),
  });
  Object.defineProperty(window, '__VONU_BRIDGE__', { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__VONU_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });
})();)JS";

static_assert(std::string_view(kBridgeScript).find(kReadyAttribute) != std::string_view::npos);

struct BridgeState {
    WebKitWebView* view = nullptr;
    BridgeHandlers handlers;
    GObject* ucm = nullptr;
    gulong handler = 0;
    ~BridgeState() {
        if (ucm == nullptr) return;
        g_signal_handler_disconnect(ucm, handler);
        g_object_unref(ucm);
    }
};

std::string reply_text(bool ok, const std::string& value_or_error) {
    Json j;
    j["ok"] = ok;
    if (ok)
        j["value"] = value_or_error;
    else
        j["error"] = value_or_error;
    return compact_json(j);
}

// Settles the page's promise with text and drops the reply; main thread only.
void return_text(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
}

class ScriptReply final : public BridgeReply {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~ScriptReply() override {
        // A handler that dropped its reply still settles the page's promise.
        if (reply_ != nullptr) deliver(reply_text(false, "no reply"));
        // The last owner may be a worker thread; the context is the main thread's.
        if (on_main_thread())
            g_object_unref(ctx_);
        else
            post_to_main([ctx = ctx_] { g_object_unref(ctx); });
    }
    void ok(const std::string& json_text) override { deliver(reply_text(true, json_text)); }
    void error(const std::string& text) override { deliver(reply_text(false, text)); }

private:
    void deliver(std::string text) {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        if (reply == nullptr) return;
        if (on_main_thread()) {
            return_text(reply, ctx_, text);
            return;
        }
        // Replies must leave from the main thread; the task holds its own context.
        post_to_main([reply, ctx = JSC_CONTEXT(g_object_ref(ctx_)), text = std::move(text)] {
            return_text(reply, ctx, text);
            g_object_unref(ctx);
        });
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<BridgeState*>(data);
    auto r = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    // Only the page of our own origin may reach the native side.
    const char* uri = webkit_web_view_get_uri(state->view);
    if (uri == nullptr || !is_page_uri(uri)) {
        r->error(kForeignOriginError);
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        r->error("malformed bridge message");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    // Read in linear time on the main thread; no depth limit here, since the
    // reader keeps its own stack: too-deep arguments are handled below.
    auto parsed = parse_json(text, {BomRule::Reject, DuplicateKeys::LastWins, std::numeric_limits<std::size_t>::max()});
    if (!parsed || !parsed->is_object() || !parsed->contains("kind") || !(*parsed)["kind"].is_string()) {
        r->error("malformed bridge message");
        return TRUE;
    }
    Json& msg = *parsed;
    const std::string kind = msg["kind"].get<std::string>();
    if (kind == "invoke") {
        std::string name = msg.contains("name") && msg["name"].is_string() ? msg["name"].get<std::string>() : "";
        std::string args = "{}";
        if (msg.contains("args")) {
            // Writing a value back out recurses once per level; past the limit the
            // dispatcher gets a text just too deep, which it refuses with its own
            // failure for the command's first argument.
            if (json_nesting_exceeds(msg["args"]))
                args = std::string(JSON_NESTING_LIMIT + 1, '[') + std::string(JSON_NESTING_LIMIT + 1, ']');
            else
                args = compact_json(msg["args"]);
        }
        const bool bytes = msg.contains("bytes") && msg["bytes"].is_boolean() && msg["bytes"].get<bool>();
        if (state->handlers.invoke)
            state->handlers.invoke(name, args, bytes, r);
        else
            r->error("Command " + name + " not found");
    } else if (kind == "drag") {
        if (state->handlers.start_drag) state->handlers.start_drag();
        r->ok("null");
    } else if (kind == "toggle_maximize") {
        if (state->handlers.toggle_maximize) state->handlers.toggle_maximize();
        r->ok("null");
    } else {
        r->error("framework command " + kind + " not allowed");
    }
    return TRUE;
}

}  // namespace

void install_bridge(WebKitWebView* view, BridgeHandlers handlers) {
    auto* state = new BridgeState{view, std::move(handlers)};
    g_object_set_data_full(G_OBJECT(view), "vonu-bridge", state, [](gpointer p) { delete static_cast<BridgeState*>(p); });
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // The state lives with the view; the handler goes with it, so a message
    // that arrives while the view is being torn down finds no freed state.
    const gulong handler = g_signal_connect(ucm, "script-message-with-reply-received::vonu", G_CALLBACK(on_message), state);
    state->ucm = G_OBJECT(g_object_ref(ucm));
    state->handler = handler;
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandlerName, nullptr);
}

void emit_to_page(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
    // Both travel as JS string literals (JSON text of a string), parsed page-side.
    std::string script = "window.__VONU_DELIVER__ && window.__VONU_DELIVER__(" + compact_json(Json(event)) + ", " +
                         compact_json(Json(payload_json)) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace vonu::shell
