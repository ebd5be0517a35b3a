/*
 * Shows the tray icon in one of two forms and sends clicks on either to the same two functions.
 * build_tray exports the item and its menu on the session bus; callbacks for owning the item's
 * name and for the watcher's presence then set flags in the shared Tray, and register_with_watcher
 * acts once both are set. Without a watcher or a bus, set_fallback_visible shows a GtkStatusIcon
 * instead. install_menu builds the menu for both forms from one entry list, so they stay alike.
 */
#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "core/lang.h"
#include "shell/host.h"
#include "shell/gtk/windows.h"

namespace vonu::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
const std::string kProductName(PRODUCT_NAME);

constexpr const char* kItemXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// State of the one icon, kept until the process ends. conn stays null without a session bus, and
// built is set on success alone, so build_tray can be called again after an error.
struct Tray {
    bool built = false;
    GDBusConnection* conn = nullptr;
    std::string bus_name;
    bool name_owned = false;
    bool watcher_present = false;
    DbusmenuServer* server = nullptr;
    std::map<int, std::string> ids;  // dbusmenu item id -> our id
    GtkStatusIcon* status_icon = nullptr;
    GtkWidget* gtk_menu = nullptr;
    GVariant* pixmap = nullptr;  // a(iiay), floating ref sunk
};

Tray& tray() {
    static Tray t;
    return t;
}

// The default window icon in the ARGB32 (network byte order) form the
// StatusNotifierItem protocol carries.
GVariant* icon_pixmaps() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // Only the first icon of the list is used (see the break), scaled to four sizes for the host
    // to choose from. With no default icon the array is empty but still valid.
    GList* icons = gtk_window_get_default_icon_list();
    for (GList* l = icons; l; l = l->next) {
        GdkPixbuf* src = GDK_PIXBUF(l->data);
        for (int size : {22, 32, 48, 64}) {
            GdkPixbuf* pb = gdk_pixbuf_scale_simple(src, size, size, GDK_INTERP_BILINEAR);
            // Both branches yield a reference of our own, so the two unrefs below balance even
            // when rgba and pb are the same object.
            GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
            int stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* px = gdk_pixbuf_read_pixels(rgba);
            // Rows are packed here, while the pixbuf's rows are stride bytes apart. At size 22 the
            // buffer has 22 * 22 * 4 = 1936 bytes, and pixel (1, 1) goes to offset (22 + 1) * 4 =
            // 92.
            std::string argb(static_cast<size_t>(size * size * 4), '\0');
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const guchar* p = px + y * stride + x * 4;
                    char* o = argb.data() + (y * size + x) * 4;
                    // RGBA becomes ARGB by moving alpha to the front: the bytes 10 20 30 FF are
                    // written as FF 10 20 30.
                    o[0] = static_cast<char>(p[3]);
                    o[1] = static_cast<char>(p[0]);
                    o[2] = static_cast<char>(p[1]);
                    o[3] = static_cast<char>(p[2]);
                }
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
            g_object_unref(rgba);
            g_object_unref(pb);
        }
        break;
    }
    g_list_free(icons);
    return g_variant_ref_sink(g_variant_builder_end(&b));
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(std::string(APP_IDENTIFIER).c_str());
    if (n == "Title") return g_variant_new_string(kProductName.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    // The image is the default window icon; without one no image is set.
    if (n == "IconName") return g_variant_new_string("");
    // GDBus drops one reference of what it gets back, so the stored value goes out with an extra
    // one; the new variants of the other branches are floating and are consumed.
    if (n == "IconPixmap") return g_variant_ref(tray().pixmap);
    if (n == "ToolTip") {
        GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        return g_variant_new("(s@a(iiay)ss)", "", empty, kProductName.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // Each property in kItemXml has a branch above; one added to the XML needs its own here.
    return nullptr;
}

void method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                 GDBusMethodInvocation* inv, gpointer) {
    // Activate is the left click; the host opens the exported menu itself on
    // a right click, so ContextMenu has nothing to do.
    if (std::string(method) == "Activate") on_tray_activate();
    g_dbus_method_invocation_return_value(inv, nullptr);
}

// Called from both the name and the watcher callback, as either can come first: the second one
// finds both flags set and sends the call. A watcher that restarts appears anew, which registers
// the item again. No reply is awaited.
void register_with_watcher() {
    auto& t = tray();
    if (!t.name_owned || !t.watcher_present) return;
    g_dbus_connection_call(t.conn, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", t.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

// Creates the icon the first time it is needed and afterwards only toggles its visibility, so the
// signals are connected once. Hiding an icon that was never created does nothing.
void set_fallback_visible(bool visible) {
    auto& t = tray();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (visible && t.status_icon == nullptr) {
        GList* icons = gtk_window_get_default_icon_list();
        t.status_icon = icons ? gtk_status_icon_new_from_pixbuf(GDK_PIXBUF(icons->data))
                              : gtk_status_icon_new_from_icon_name("application-x-executable");
        g_list_free(icons);
        gtk_status_icon_set_tooltip_text(t.status_icon, kProductName.c_str());
        gtk_status_icon_set_title(t.status_icon, kProductName.c_str());
        g_signal_connect(t.status_icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) { on_tray_activate(); }), nullptr);
        g_signal_connect(t.status_icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer) {
                             // Looked up at click time, since install_menu may have replaced the
                             // menu after this signal was connected.
                             if (tray().gtk_menu)
                                 gtk_menu_popup(GTK_MENU(tray().gtk_menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                                                button, time);
                         }),
                         nullptr);
    }
    if (t.status_icon) gtk_status_icon_set_visible(t.status_icon, visible);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void install_menu(const std::vector<TrayMenuEntry>& entries) {
    auto& t = tray();
    // dbusmenu side: a new root replaces the old menu whole.
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    // The old items' ids go first, so an activation that still arrives for one of them finds no
    // entry and is ignored.
    t.ids.clear();
    for (const auto& e : entries) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (e.id.empty()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.label.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            t.ids[dbusmenu_menuitem_get_id(item)] = e.id;
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer) {
                                 auto it = tray().ids.find(dbusmenu_menuitem_get_id(mi));
                                 if (it != tray().ids.end()) on_tray_menu_event(std::string(it->second));
                             }),
                             nullptr);
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    // The server is made once and kept; later menus only change its root, so the exported path
    // stays the same.
    if (t.server == nullptr) t.server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(t.server, root);
    g_object_unref(root);

    // GtkStatusIcon side.
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : entries) {
        GtkWidget* mi = e.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.label.c_str());
        // The handler gets its own heap copy of the id, as entries may be gone by the time of a
        // click; the closure's destroy function frees it along with the menu item.
        if (!e.id.empty())
            g_signal_connect_data(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                                      on_tray_menu_event(*static_cast<std::string*>(id));
                                  }),
                                  new std::string(e.id), [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                                  GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    if (t.gtk_menu) {
        gtk_widget_destroy(t.gtk_menu);
        g_object_unref(t.gtk_menu);
    }
    t.gtk_menu = menu;
}

}  // namespace

// The ids must match those that on_tray_menu_event compares against. Labels are translated at each
// call, which is how a rebuild picks up a new language.
std::vector<TrayMenuEntry> rebuild_tray_menu() {
    return {
        {"open", translate("core.tray.open")},
        {"settings", translate("core.tray.settings")},
        {"", ""},
        {"quit", translate("core.tray.quit")},
    };
}

std::expected<void, std::string> build_tray() {
    auto& t = tray();
    if (t.built) return {};
    GError* err = nullptr;
    t.conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (t.conn == nullptr) {
        // This counts as success: conn stays null and no watcher is watched, so nothing hides the
        // status icon later.
        g_clear_error(&err);
        // Without a bus the notification-area icon still works.
        t.pixmap = icon_pixmaps();
        install_menu(rebuild_tray_menu());
        set_fallback_visible(true);
        t.built = true;
        return {};
    }
    // Set before the object is registered, because get_property hands this value out when a host
    // asks for it.
    t.pixmap = icon_pixmaps();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &err);
    if (node == nullptr) {
        std::string msg = err->message;
        g_clear_error(&err);
        return std::unexpected(msg);
    }
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    guint reg = g_dbus_connection_register_object(t.conn, kItemPath, node->interfaces[0], &vtable, nullptr, nullptr, &err);
    g_dbus_node_info_unref(node);
    if (reg == 0) {
        std::string msg = err ? err->message : "tray icon could not be registered";
        g_clear_error(&err);
        return std::unexpected(msg);
    }
    // In place before the name is requested and the item announced, so a host that follows the
    // Menu property finds the menu there.
    install_menu(rebuild_tray_menu());
    // For process 1234 this is org.kde.StatusNotifierItem-1234-1; the pid keeps two running copies
    // apart.
    t.bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    g_bus_own_name_on_connection(
        t.conn, t.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer) {
            tray().name_owned = true;
            register_with_watcher();
        },
        nullptr, nullptr, nullptr);
    // GDBus calls one of the two handlers for the state it finds at the start, so without a
    // watcher the fallback icon appears with no extra step. Later changes switch between the two
    // icons.
    g_bus_watch_name_on_connection(
        t.conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer) {
            tray().watcher_present = true;
            set_fallback_visible(false);
            register_with_watcher();
        },
        +[](GDBusConnection*, const char*, gpointer) {
            tray().watcher_present = false;
            set_fallback_visible(true);
        },
        nullptr, nullptr);
    t.built = true;
    return {};
}

void replace_tray_menu() {
    if (!tray().built) return;
    install_menu(rebuild_tray_menu());
}

void on_tray_menu_event(const std::string& id) {
    if (id == "open") {
        show_main_window();
    } else if (id == "settings") {
        show_main_window();
        // The payload is JSON text, hence the inner quotes. It is sent after the window has been
        // asked to show.
        emit_event_to_all("nav", "\"settings\"");
    } else if (id == "quit") {
        request_exit(0);
    }
}

void on_tray_activate() { show_main_window(); }

}  // namespace vonu::shell
