/*
 * Replaces, appends to and reads files with plain POSIX calls. In a replacement the data is synced
 * and the file closed before the rename, since renaming first could leave an incomplete file under
 * the real name after a crash. The temporary name carries the writer's process id, which
 * remove_stale_temp_files later parses back to find out whether that writer still runs.
 */
#include "util/atomic_file.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace vonu {

namespace {
std::string os_error(int err) { return std::strerror(err); }
}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void sync_folder(const std::filesystem::path& folder) {
    // parent_path() of a bare name such as a.json is empty and stands for the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   const std::filesystem::path& temp_path) {
    // O_TRUNC clears whatever an earlier write left under this name. The temporary file must be on
    // the same file system as path, or the rename fails.
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error(errno));
    if (!write_all(fd, data) || ::fsync(fd) != 0) {
        // Saved first, because close and unlink can overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(temp_path.c_str());
        return std::unexpected(os_error(err));
    }
    // close can still report a failed write, so it is checked before the old file is replaced.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp_path.c_str());
        return std::unexpected(os_error(err));
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_path.c_str());
        return std::unexpected(os_error(err));
    }
    sync_folder(path.parent_path());
    return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::path tmp = path;
    // += extends the file name itself, a.json to a.json.tmp123; /= would name an entry inside
    // a.json.
    tmp += ".tmp" + std::to_string(::getpid());
    auto written = write_file_atomic(path, data, tmp);
    if (written) remove_stale_temp_files(path.parent_path(), path.filename().string() + ".tmp", "");
    return written;
}

void remove_stale_temp_files(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least one character must remain between prefix and suffix, so the subtraction below
        // cannot wrap and digits[0] exists.
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const std::string_view digits =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        pid_t pid = 0;
        auto [end_of_number, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        // Accepts only what to_string writes for a process id: 12x and 012 are skipped. Zero and
        // negative numbers must not reach kill, which takes them for groups of processes.
        if (err != std::errc() || end_of_number != digits.data() + digits.size() || pid <= 0 || digits[0] == '0')
            continue;
        // Only "no such process" proves the writer is gone; EPERM is a live
        // process of another user.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code remove_ec;
        // Uses its own error code, so that one failed removal does not end the loop, which stops
        // on ec.
        if (it->is_regular_file(remove_ec)) std::filesystem::remove(it->path(), remove_ec);
    }
}

bool append_whole(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return false;
    ssize_t n;
    // Only an interrupted write is repeated. After a short one the rest is not sent, as another
    // process's line could come in between; the result is false instead.
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace vonu
