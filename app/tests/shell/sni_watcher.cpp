// A stand-in notification-area host for tests: owns the StatusNotifierWatcher
// name on the session bus, accepts item registrations and lists them in its
// "RegisteredStatusNotifierItems" property as "<bus name><object path>".
// Prints "ready" once it owns the name and "registered <item>" per item.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// GDBus checks each incoming call against this XML before on_call sees it, so an undeclared method
// or a wrong argument type is refused there. main() registers interfaces[0], so this interface has
// to stay the first in the document.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Appended to by on_call and read by on_get. Both run on the main loop's thread, so the list needs
// no lock.
std::vector<std::string> g_items;
GMainLoop* g_loop = nullptr;

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // "&s" borrows the string from `parameters`: it must not be freed, and is copied into `item`
    // before the call ends.
    g_variant_get(parameters, "(&s)", &service);
    // An object path names an item of the caller; a bus name uses the usual path.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
    // Sender ":1.7" with "/Tray" gives ":1.7/Tray"; the name "org.example.App" gives
    // "org.example.App/StatusNotifierItem".
    g_items.push_back(item);
    std::printf("registered %s\n", item.c_str());
    // Into a pipe, stdout is buffered in blocks; without the flush a waiting test would not see
    // the line in time.
    std::fflush(stdout);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Host registrations come straight here: they change nothing but still need the empty reply, or
  // the caller would wait until its time-out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const std::string& item : g_items) g_variant_builder_add(&b, "s", item.c_str());
    return g_variant_builder_end(&b);
  }
  // True from the start, so an item that asks first finds a host without any host having
  // registered.
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return nullptr;
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_loop = g_main_loop_new(nullptr, FALSE);
  // GDBus runs the first callback before it requests the name, so the object is already in place
  // when "ready" is printed. The last callback runs when the name is lost or cannot be had, and
  // ends the loop.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &kVtable,
                                          nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(g_loop); },
      node, nullptr);
  g_main_loop_run(g_loop);
  // Only the lost-name callback quits the loop, so getting here is a failure.
  return 1;
}
