#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vonu {

// Writes data to temp_path, flushes it to disk, renames it over path and
// flushes the folder, so a reader sees the old file or the new one, never a
// part. The temporary file is removed on failure. Errors are the OS texts.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   const std::filesystem::path& temp_path);

// Same, with the temporary sibling "<name>.tmp<pid>".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Reads a whole file; the error is the OS text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes all of data to fd, retrying short and interrupted writes; false with
// errno set on the first failure.
bool write_all(int fd, std::string_view data);

// fsync of a folder (so a rename inside it is durable); errors are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace vonu
