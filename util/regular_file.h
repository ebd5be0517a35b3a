#pragma once
// Reading a configuration file that another program, or an odd leftover, may
// have replaced with something that is not a file at all.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vonu {

// Why a read failed: the error number (ENOENT for a missing file, EISDIR,
// EINVAL for another kind of non-file, EFBIG past the bound) and its text.
struct FileReadError {
    int code = 0;
    std::string text;
};

// Far above any real settings.json or ai.json.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{16} << 20;

// A regular file opened for reading; the caller closes fd.
struct OpenedFile {
    int fd = -1;
    std::uintmax_t size = 0;  // at the open
};

// Opens path for reading without waiting (a FIFO with no writer, a device)
// and judges what was opened by its own type: a regular file, or why not
// (ENOENT, EISDIR, EINVAL for another kind of non-file, ...).
std::expected<OpenedFile, FileReadError> open_regular_file(const std::filesystem::path& path);

// Reads a whole regular file of at most max_bytes. The open never waits (a
// FIFO with no writer, a device), and what was opened is judged by its own
// type and size before a byte is read, so a FIFO, a device, a folder or a
// huge sparse file is refused at once instead of blocking or filling memory.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes = kMaxConfigFileBytes);

}  // namespace vonu
