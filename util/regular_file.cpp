#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vonu {

namespace {
std::unexpected<FileReadError> failure(int code) { return std::unexpected(FileReadError{code, std::strerror(code)}); }

std::unexpected<FileReadError> too_large(std::size_t max_bytes) {
    return std::unexpected(FileReadError{EFBIG, fmt::format("file larger than {} bytes", max_bytes)});
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

std::expected<OpenedFile, FileReadError> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO waits for a writer otherwise; O_NOCTTY: a
    // terminal device never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    Fd guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(errno);
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{EINVAL, "not a regular file"});
    guard.fd = -1;
    return OpenedFile{fd, st.st_size < 0 ? 0 : static_cast<std::uintmax_t>(st.st_size)};
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->fd;
    Fd guard{fd};
    if (opened->size > max_bytes) return too_large(max_bytes);

    std::string out;
    out.reserve(static_cast<std::size_t>(opened->size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (n == 0) break;
        // The file may grow after the size check.
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) return too_large(max_bytes);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace vonu
