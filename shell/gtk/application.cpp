// GApplication parses the arguments given to g_application_run (and refuses a
// start that names its service mode); it only gets the program path. A second
// start's arguments travel in the invocation's platform data instead, which
// GLib hands over unread.
#include "shell/gtk/application.h"

namespace vonu::shell {

namespace {

constexpr const char* kArgvKey = "vonu-argv";

struct VonuApplication {
    GtkApplication parent;
};
struct VonuApplicationClass {
    GtkApplicationClass parent_class;
};

std::vector<std::string> g_args;  // set once, before the application exists
GApplicationClass* g_parent_class = nullptr;

void add_platform_data(GApplication* app, GVariantBuilder* builder) {
    // GtkApplication adds the start-up notification id, which lets the first instance take the focus.
    g_parent_class->add_platform_data(app, builder);
    std::vector<const char*> argv;
    for (const auto& a : g_args) argv.push_back(a.c_str());
    g_variant_builder_add(builder, "{sv}", kArgvKey,
                          g_variant_new_bytestring_array(argv.data(), static_cast<gssize>(argv.size())));
}

void class_init(gpointer klass, gpointer) {
    g_parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
    G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data;
}

GType application_type() {
    static const GType type = g_type_register_static_simple(
        GTK_TYPE_APPLICATION, "VonuAiApplication", sizeof(VonuApplicationClass), class_init,
        sizeof(VonuApplication), nullptr, GTypeFlags(0));
    return type;
}

}  // namespace

GtkApplication* new_application(const std::string& identifier, const std::vector<std::string>& args) {
    g_args = args;
    return GTK_APPLICATION(g_object_new(application_type(), "application-id", identifier.c_str(), "flags",
                                        G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}

std::vector<std::string> command_line_args(GApplicationCommandLine* cmdline) {
    std::vector<std::string> out;
    if (GVariant* data = g_application_command_line_get_platform_data(cmdline)) {
        if (GVariant* v = g_variant_lookup_value(data, kArgvKey, G_VARIANT_TYPE_BYTESTRING_ARRAY)) {
            gsize n = 0;
            const gchar** argv = g_variant_get_bytestring_array(v, &n);
            out.assign(argv, argv + n);
            g_free(argv);
            g_variant_unref(v);
            g_variant_unref(data);
            return out;
        }
        g_variant_unref(data);
    }
    // The first instance's own start: its arguments are the process's, kept elsewhere.
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(cmdline, &argc);
    out.assign(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

}  // namespace vonu::shell
