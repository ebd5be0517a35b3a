// A StatusNotifierWatcher on the session bus for the tray tests: owns
// org.kde.StatusNotifierWatcher, prints "ready" once it owns the name and
// "REGISTER <sender> <service>" for every item that registers.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks incoming calls against this description, so method_call sees only the two methods
// listed, each with one string argument.
const char* kXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 </interface>
</node>)XML";

// Serves both methods: a host registration is acknowledged without being printed.
void method_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        // "&s" borrows the string from params, so it is not freed here.
        g_variant_get(params, "(&s)", &service);
        std::printf("REGISTER %s %s\n", sender, service);
        // Stdout to a pipe is block-buffered; without the flush a waiting test would not see the
        // line.
        std::fflush(stdout);
    }
    // Null stands for an empty result. Both methods need this reply, or the caller waits until its
    // timeout.
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    // Always true, so an item that looks for a host before registering finds one.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The remaining property, RegisteredStatusNotifierItems, reads as an empty list even after
    // registrations.
    return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    // The bus callback runs before the name is requested, so the object is in place by "ready". A
    // missing bus or a name already owned elsewhere ends in the last callback, with exit code 3.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* c, const char*, gpointer n) {
            g_dbus_connection_register_object(c, "/StatusNotifierWatcher", static_cast<GDBusNodeInfo*>(n)->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr);
        },
        [](GDBusConnection*, const char*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const char*, gpointer) { std::exit(3); }, node, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
