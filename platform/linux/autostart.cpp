#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders.h"
#include "util/atomic_file.h"
#include "util/regular_file.h"

namespace vonu::platform {

namespace {

std::expected<std::filesystem::path, std::string> self_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return p;
}

// An argument goes inside double quotes when it holds anything the Exec
// field reserves; inside them ", `, $ and \ take a backslash.
std::string quote_exec_arg(const std::string& a) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`=%";
    if (!a.empty() && a.find_first_of(reserved) == std::string::npos) return a;
    std::string out = "\"";
    for (char c : a) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A literal percent sign is written "%%" in Exec.
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

// String values of a desktop entry escape backslash and control characters.
std::string escape_value(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string desktop_exec_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string line = quote_exec_arg(program.string());
    for (const auto& a : args) line += " " + quote_exec_arg(a);
    return line;
}

std::expected<std::filesystem::path, std::string> autostart_entry_path(const std::string& app_id) {
    std::filesystem::path base;
    if (auto v = env_nonempty("XDG_CONFIG_HOME"); v && v->front() == '/') {
        base = *v;
    } else if (auto home = env_nonempty("HOME")) {
        base = std::filesystem::path(*home) / ".config";
    } else {
        return std::unexpected(std::string("no XDG_CONFIG_HOME or HOME for the autostart entry"));
    }
    return base / "autostart" / (app_id + ".desktop");
}

std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry) {
    auto path = autostart_entry_path(entry.app_id);
    if (!path) return std::unexpected(path.error());
    // The entry is judged by what was opened: a folder, FIFO or device there
    // is no entry of ours, and an oversized file is refused, never read in.
    auto text = read_regular_file(*path);
    if (!text) {
        const int code = text.error().code;
        if (code == ENOENT || code == EISDIR || code == EINVAL) return false;
        return std::unexpected(text.error().text);
    }
    // A desktop that honours the entry skips it when it says Hidden=true.
    return text->find("\nHidden=true") == std::string::npos;
}

std::expected<void, std::string> autostart_enable(const AutostartEntry& entry) {
    auto path = autostart_entry_path(entry.app_id);
    if (!path) return std::unexpected(path.error());
    std::filesystem::path program = entry.program;
    if (program.empty()) {
        auto exe = self_exe();
        if (!exe) return std::unexpected(exe.error());
        program = *exe;
    }
    if (!program.is_absolute()) return std::unexpected(fmt::format("program path is not absolute: {}", program.string()));
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + escape_value(entry.name) + "\n";
    text += "Exec=" + escape_value(desktop_exec_line(program, entry.args)) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(*path, text);
}

std::expected<void, std::string> autostart_disable(const AutostartEntry& entry) {
    auto path = autostart_entry_path(entry.app_id);
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace vonu::platform
