#pragma once
// The windowed mode's one-time start-up work, run on the main thread once
// the windows exist.
#include <expected>
#include <string>

namespace vonu::shell {

std::expected<void, std::string> run_setup(bool launched_hidden);

// Makes the start-at-login registration match want; logs failures.
void apply_autostart(bool want);

}  // namespace vonu::shell
