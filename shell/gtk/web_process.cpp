/*
 * Points WebKit at the web process extension and hands it the library's path, or changes nothing
 * when one of the three checks fails.
 */
#include "shell/gtk/web_process.h"

#include <string>

#include "platform/process.h"
#include "platform/program_module.h"

namespace vonu::shell {

void prepare_web_processes(WebKitWebContext* context) {
    if (platform::user_preloads()) return;
    const std::string library = platform::loaded_library_path(kDeepBoundLibraryPrefix);
    if (library.empty()) return;
    const auto extension = platform::program_module_path(kWebProcessExtension);
    if (!extension) return;
    // WebKit takes a folder here, not a file, hence parent_path().
    webkit_web_context_set_web_extensions_directory(context, extension->parent_path().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(library.c_str()));
}

}  // namespace vonu::shell
