#pragma once
// Start at login: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<app_id>.desktop (else ~/.config/autostart/...)
// whose Exec line is the absolute program path followed by the launch arguments.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vonu::platform {

struct AutostartEntry {
    std::string app_id;             // file name without ".desktop", e.g. "vn.vonu.ai"
    std::string name;               // Name= of the entry
    std::filesystem::path program;  // absolute; empty = this process's executable
    std::vector<std::string> args;  // launch arguments, e.g. {"--hidden"}
};

// Where the entry lives; error when neither XDG_CONFIG_HOME nor HOME names a folder.
std::expected<std::filesystem::path, std::string> autostart_entry_path(const std::string& app_id);

// True when the entry exists and is not marked Hidden=true.
std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry);

// Writes the entry (atomically), creating the autostart folder when missing.
std::expected<void, std::string> autostart_enable(const AutostartEntry& entry);

// Removes the entry; a missing entry is not an error.
std::expected<void, std::string> autostart_disable(const AutostartEntry& entry);

// The Exec value for program and args, quoted as the Desktop Entry format asks.
std::string desktop_exec_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace vonu::platform
