#pragma once
// The application log: DataDir/logs/app.log with one older generation
// app.log.1. Writing never fails towards the caller.
#include <cstdint>
#include <string_view>

namespace vonu {

// Size above which app.log moves to app.log.1 before the next line.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 1048576;

// Appends "{time} [{level}] {msg}\n" (local wall-clock "%Y-%m-%d %H:%M:%S")
// under LOG_LOCK, rotating first when app.log is larger than 1,048,576 bytes.
// Every failure loses the line silently.
void write_log_line(std::string_view level, std::string_view msg);

// "DO" line "[+{ms}ms] {msg}", ms = whole milliseconds since PROCESS_START.
void log_timing(std::string_view msg);

}  // namespace vonu
