#pragma once
// The tray as a notification-area host sees it, read over D-Bus from the
// test's side: the item's menu (dbusmenu) with its labels, and clicks on it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ravlen::testing {

// D-Bus calls from the test's side, on a connection of its own.
struct BusClient {
  explicit BusClient(const std::string& address) {
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusClient() {
    if (bus) g_object_unref(bus);
  }
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, args,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }
  GVariant* property(const std::string& dest, const std::string& path, const char* iface, const char* name) {
    GVariant* r = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                       "(v)");
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  GDBusConnection* bus = nullptr;
};

inline void collect_labels(GVariant* layout, std::vector<std::pair<std::string, bool>>& out,
                    std::map<std::string, int32_t>& ids) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  gboolean enabled = TRUE;
  const gchar* type = nullptr;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "enabled", "b", &enabled);
  g_variant_lookup(props, "type", "&s", &type);
  if (id != 0) {
    out.emplace_back(type && std::string(type) == "separator" ? "---" : (label ? label : ""), enabled);
    if (label) ids[label] = id;
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&iter, "v", &child)) {
    collect_labels(child, out, ids);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// The menu of the item "<bus name><object path>" (as the stand-in host lists
// it): labels top to bottom with their enabled flags ("---" for a
// separator), the ids by label, and the menu's object path.
struct TrayMenu {
  std::vector<std::pair<std::string, bool>> labels;
  std::map<std::string, int32_t> ids;
  std::string bus_name, menu_path;
};

inline TrayMenu read_tray_menu(const std::string& bus_address, const std::string& item) {
  TrayMenu menu;
  menu.bus_name = item.substr(0, item.find('/'));
  const std::string item_path = item.substr(item.find('/'));
  BusClient client(bus_address);
  GVariant* path = client.property(menu.bus_name, item_path, "org.kde.StatusNotifierItem", "Menu");
  if (!path) return menu;
  menu.menu_path = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  GVariant* layout = client.call(menu.bus_name, menu.menu_path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!layout) return menu;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  collect_labels(root, menu.labels, menu.ids);
  g_variant_unref(root);
  g_variant_unref(layout);
  return menu;
}

// Clicks the item with that label.
// An item that ends the program (quit) may take it off the bus before the
// click is answered: that answer is not missed, the caller checks the exit.
inline void click_tray_item(const std::string& bus_address, const TrayMenu& menu, const std::string& label) {
  BusClient client(bus_address);
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      client.bus, menu.bus_name.c_str(), menu.menu_path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", menu.ids.at(label), "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (error) {
    if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) ADD_FAILURE() << "Event: " << error->message;
    g_error_free(error);
  }
  if (r) g_variant_unref(r);
}

}  // namespace ravlen::testing
