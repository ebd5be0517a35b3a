#include "platform/program_module.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

namespace vonu::platform {

std::expected<std::filesystem::path, std::string> program_module_path(std::string_view file) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = exe.parent_path();
    for (const auto& path : {dir / file, dir.parent_path() / "lib/vonu_ai" / file})
        if (std::filesystem::exists(path, ec)) return path;
    return std::unexpected(std::string(file) + " not found next to " + exe.string());
}

std::expected<void*, std::string> program_module_symbol(std::string_view file, const char* symbol) {
    const auto path = program_module_path(file);
    if (!path) return std::unexpected(path.error());
    // The module's own libraries stay private to it; what it takes from
    // the program resolves against the executable.
    void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::unexpected(std::string(dlerror()));
    void* address = dlsym(module, symbol);
    if (address == nullptr) return std::unexpected(std::string(dlerror()));
    return address;
}

void load_ahead(const char* soname) {
    // Its symbols are then looked up among its own few dependencies, not
    // through all of the module's libraries loaded before it.
    (void)dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

std::string loaded_library_path(std::string_view name_prefix) {
    struct Search {
        std::string_view prefix;
        std::string found;
    } search{name_prefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name;
            const std::size_t slash = path.rfind('/');
            if (slash == std::string_view::npos || !path.substr(slash + 1).starts_with(s->prefix)) return 0;
            s->found = path;
            return 1;
        },
        &search);
    return search.found;
}

}  // namespace vonu::platform
