#pragma once
// The per-user folders that the Windows design reads from the environment.
#include <filesystem>
#include <optional>

namespace vonu::platform {

// Roaming application data: $APPDATA when set and not empty, else
// $XDG_CONFIG_HOME, else $HOME/.config; none when none of them names a folder.
std::optional<std::filesystem::path> roaming_app_data();

// Local application data: $LOCALAPPDATA when set and not empty, else
// $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data();

// The value of an environment variable when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace vonu::platform
