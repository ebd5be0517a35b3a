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

// Same, with the temporary sibling "<name>.tmp<pid>"; afterwards removes such
// siblings that dead processes left (remove_stale_temp_files).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Removes the files of folder named prefix + a process id + suffix whose
// process no longer runs: what a save killed between its write and its
// rename leaves. A running process's file (also this process's, and one of a
// process that took a dead writer's id) stays. Errors are ignored.
void remove_stale_temp_files(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix);

// Reads a whole file; the error is the OS text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes all of data to fd, retrying short and interrupted writes; false with
// errno set on the first failure.
bool write_all(int fd, std::string_view data);

// Appends text to path (created 0644) in one write, so the lines of
// processes appending at once stay whole. Never waits: a FIFO in the file's
// place, with no reader or a stalled one, drops the text. False on failure.
bool append_whole(const std::filesystem::path& path, std::string_view text);

// fsync of a folder (so a rename inside it is durable); errors are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace vonu
