// vonu_web_process.so: loaded by WebKit into each web process as it starts,
// before the web process opens its GL driver. The window process names a
// library of that driver (see web_process.h); opened here with its own
// libraries searched first, its bindings to itself end at once instead of
// walking every library of WebKit's first. What none of its own libraries
// defines is still found among the process's. When the driver loads it later
// it is already there.
#include <dlfcn.h>
#include <glib.h>

#include <cstring>

struct _WebKitWebExtension;

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    _WebKitWebExtension*, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return;
    const char* path = g_variant_get_string(data, nullptr);
    // Only a library named by its full path, as the window process found it.
    if (path[0] != '/' || std::strstr(path, "/../") != nullptr) return;
    // Kept for the life of the process, like the driver keeps it.
    (void)dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
}
