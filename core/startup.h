#pragma once
// Small start-up facts shared by the windowed mode: command-line scans and
// the process-wide start instant and window-shown flag.
#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace vonu {

// The id of the first argument that begins with "--provider=" (program path
// included in the walk). Accepted when shorter than 40 bytes and made of
// ASCII letters, digits and '-' (empty accepted); a later "--provider=" is
// never consulted.
std::optional<std::string> find_provider_arg(std::span<const std::string> args);

// True when any argument equals "--hidden".
bool has_hidden_arg(std::span<const std::string> args);

// True when any argument equals "--from-orvane".
bool has_from_orvane_arg(std::span<const std::string> args);

// PROCESS_START: a monotonic instant taken once. take_process_start() takes
// it (later calls keep the first); process_start() takes it when not yet.
void take_process_start();
std::chrono::steady_clock::time_point process_start();

// MAIN_WINDOW_SHOWN: set (exchange) by show_main_window before it touches the
// window; read by the delayed show and the fit check.
extern std::atomic<bool> MAIN_WINDOW_SHOWN;

}  // namespace vonu
