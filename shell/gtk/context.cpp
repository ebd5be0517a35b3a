/*
 * Fills in the configuration of one window, checks the embedded page files, and keeps the context
 * passed to set_context in one static object that the lookups read.
 */
#include "shell/gtk/context.h"

#include "shell/gtk/asset_store.h"
#include "shell/host.h"

namespace vonu::shell {

namespace {
ShellContext& storage() {
    static ShellContext ctx;
    return ctx;
}
}  // namespace

bool build_context(ShellContext& out, std::string& error) {
    out.product_name = PRODUCT_NAME;
    out.version = PRODUCT_VERSION;
    out.identifier = APP_IDENTIFIER;
    WindowConfig main;
    main.label = "main";
    main.url = "/index.html";
    main.title = PRODUCT_NAME;
    main.width = 980;
    main.height = 660;
    main.min_width = 720;
    main.min_height = 480;
    out.windows = {main};
    // On failure out is already filled in, so callers must go by the return value.
    if (!verify_assets()) {
        error = "embedded page files are damaged";
        return false;
    }
    return true;
}

const ShellContext& context() { return storage(); }

void set_context(ShellContext ctx) { storage() = std::move(ctx); }

// Points into the stored list, so a later set_context can leave it dangling; an unknown label
// gives null.
const WindowConfig* window_config(const std::string& label) {
    for (const auto& w : storage().windows)
        if (w.label == label) return &w;
    return nullptr;
}

}  // namespace vonu::shell
