#include "shell/gtk/web_process.h"

#include <link.h>

#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/program_module.h"

namespace vonu::shell {

namespace {

// The path of a loaded library whose file name starts with `prefix`.
std::string loaded_path(std::string_view prefix) {
    struct Search {
        std::string_view prefix;
        std::string found;
    } search{prefix, {}};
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

}  // namespace

void prepare_web_processes(WebKitWebContext* context) {
    if (platform::user_preloads()) return;
    const std::string library = loaded_path(kDeepBoundLibraryPrefix);
    if (library.empty()) return;
    const auto extension = platform::program_module_path(kWebProcessExtension);
    if (!extension) return;
    webkit_web_context_set_web_extensions_directory(context, extension->parent_path().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(library.c_str()));
}

}  // namespace vonu::shell
