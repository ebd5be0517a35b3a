#pragma once
// When the main window becomes visible, and the windows made after start.
namespace vonu::shell {

// Thread body: after 4 s shows the main window unless started hidden or
// already shown; then start_secondary_windows_once.
void delayed_show(bool start_hidden_value);

// Thread body started by each ui_ready: waits (up to 75 polls) until the web
// view fills the window's client area, then shows the window when still due.
void fit_check();

void start_secondary_windows_once();
void create_secondary_windows();

}  // namespace vonu::shell
