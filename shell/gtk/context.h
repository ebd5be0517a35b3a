#pragma once
// The shell's fixed configuration: product identity and the window list.
#include <string>
#include <vector>

namespace vonu::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // page path in the file store
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;  // 0 = none given
    bool create = true;                 // made by the shell at start
    bool visible = false;
    bool decorations = false;
    bool resizable = true;
};

struct ShellContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
};

// Builds the configuration and checks the embedded files; the error is the report.
bool build_context(ShellContext& out, std::string& error);

// The context built at start (valid after the module entry built it).
const ShellContext& context();
void set_context(ShellContext ctx);

const WindowConfig* window_config(const std::string& label);

}  // namespace vonu::shell
