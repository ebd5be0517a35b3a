#include "core/log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/startup.h"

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
    if (!ec && size > LOG_ROTATE_BYTES) {
        fs::path old = path;
        old += ".1";
        fs::rename(path, old, ec);  // a failed move is ignored
    }
    std::string line = fmt::format("{} [{}] {}\n", local_time_text(), level, msg);
    // O_NONBLOCK: a FIFO in the log's place never holds the program; with no
    // reader the open fails, with a stalled one the write does, and the line
    // is dropped.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return;
    // One write per line, so lines of other processes appending too stay whole.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

void log_timing(std::string_view msg) {
    auto elapsed = std::chrono::steady_clock::now() - process_start();
    auto ms = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    write_log_line("DO", fmt::format("[+{}ms] {}", ms, msg));
}

}  // namespace vonu
