#pragma once
// The program's data folder (DataDir, write-once) and the paths under it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vonu {

// The windowed mode's data folder: APP_DATA_DIR when set and not empty (used
// without checks), else the roaming application-data folder joined with
// "vn.vonu.ai". Error "khong co APPDATA" when no such folder can be named.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// Sets DataDir once; a second call is ignored (the first value stays).
void set_data_dir(const std::filesystem::path& dir);

// A copy of DataDir; "." while it has not been set.
std::filesystem::path data_dir();

// data_dir() joined with name.
std::filesystem::path data_path(std::string_view name);

}  // namespace vonu
