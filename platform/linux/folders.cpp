/*
 * Finds the per-user folders for roaming and local data by trying a Windows variable, then an XDG
 * one, then a default below HOME.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <string>

namespace vonu::platform {

std::optional<std::string> env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    // Callers may use front() on a returned value because it is never empty.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

namespace {
std::optional<std::filesystem::path> pick(const char* windows_name, const char* xdg_name, const char* home_rel) {
    // Unlike the XDG value, this one is taken even when relative.
    if (auto v = env_nonempty(windows_name)) return std::filesystem::path(*v);
    // XDG base directories must be absolute; a relative value is ignored.
    if (auto v = env_nonempty(xdg_name); v && v->front() == '/') return std::filesystem::path(*v);
    if (auto home = env_nonempty("HOME")) return std::filesystem::path(*home) / home_rel;
    return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> roaming_app_data() { return pick("APPDATA", "XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_app_data() {
    return pick("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

}  // namespace vonu::platform
