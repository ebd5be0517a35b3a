/*
 * Writes log lines to a file under the data folder, one at a time across threads. write_log_line
 * checks the size, moves a large file aside and appends, all under one lock, so no other thread's
 * line falls between the steps.
 */
#include "core/log.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/startup.h"
#include "util/atomic_file.h"

namespace vonu {

namespace {
std::mutex LOG_LOCK;

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}
}  // namespace

void write_log_line(std::string_view level, std::string_view msg) {
    std::lock_guard lock(LOG_LOCK);
    namespace fs = std::filesystem;
    fs::path path = data_dir() / "logs" / "app.log";
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    // Checked before the append, so the file may pass the limit by its last line; a missing file
    // sets ec and skips the move.
    if (!ec && size > LOG_ROTATE_BYTES) {
        fs::path old = path;
        old += ".1";
        fs::rename(path, old, ec);  // a failed move is ignored
    }
    std::string line = fmt::format("{} [{}] {}\n", local_time_text(), level, msg);
    // A line that cannot be written (a FIFO in the log's place too) is dropped.
    (void)append_whole(path, line);
}

void log_timing(std::string_view msg) {
    auto elapsed = std::chrono::steady_clock::now() - process_start();
    // Part milliseconds are cut off: 1.9 ms gives 1.
    auto ms = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    write_log_line("DO", fmt::format("[+{}ms] {}", ms, msg));
}

}  // namespace vonu
