/*
 * Scans the command line for a few flags and holds two process-wide facts, the start instant and
 * the window-shown flag. Whichever of take_process_start and process_start runs first fixes the
 * instant, so elapsed times count from that call.
 */
#include "core/startup.h"

#include <algorithm>
#include <mutex>

namespace vonu {

std::atomic<bool> MAIN_WINDOW_SHOWN{false};

namespace {
constexpr std::string_view kProviderPrefix = "--provider=";

// Plain ASCII ranges, so the result does not depend on the locale as std::isalnum's does.
bool is_id_char(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_arg(std::span<const std::string> args, std::string_view want) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == want; });
}

std::once_flag g_start_once;
std::chrono::steady_clock::time_point g_start;
}  // namespace

std::optional<std::string> find_provider_arg(std::span<const std::string> args) {
    for (const std::string& a : args) {
        if (!a.starts_with(kProviderPrefix)) continue;
        std::string_view id = std::string_view(a).substr(kProviderPrefix.size());
        // 39 characters pass and 40 do not; "--provider=a_b" fails on the underscore.
        if (id.size() < 40 && std::all_of(id.begin(), id.end(), is_id_char)) return std::string(id);
        return std::nullopt;
    }
    return std::nullopt;
}

bool has_hidden_arg(std::span<const std::string> args) { return has_arg(args, "--hidden"); }

bool has_from_orvane_arg(std::span<const std::string> args) { return has_arg(args, "--from-orvane"); }

void take_process_start() {
    // call_once makes a second thread wait until g_start is written, so process_start can read it
    // without a lock.
    std::call_once(g_start_once, [] { g_start = std::chrono::steady_clock::now(); });
}

std::chrono::steady_clock::time_point process_start() {
    take_process_start();
    return g_start;
}

}  // namespace vonu
