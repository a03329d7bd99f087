// ravlen-a11y: answers, one line per request on standard input, what the
// accessibility tree says about the element that has the keyboard focus.
//
//   start-up      -> "ready", or "unavailable <reason>" and exit code 2
//   "probe"       -> "element <password 0|1> <edit 0|1> <toolkit>" or "none"
//   "warm"        -> "ok"
//
// It runs as its own process because libatspi ends the process it runs in
// when the accessibility bus goes away.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCallTimeoutMs = 500;
constexpr int kBusCheckTimeoutMs = 2000;
constexpr int kMaxVisited = 5000;

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The accessibility bus must answer before libatspi may touch it.
bool bus_reachable(std::string& why) {
  GError* err = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!session) {
    why = std::string("no session bus: ") + (err ? err->message : "unknown");
    if (err) g_error_free(err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusCheckTimeoutMs, nullptr, &err);
  if (!reply) {
    why = std::string("no accessibility bus: ") + (err ? err->message : "unknown");
    if (err) g_error_free(err);
    g_object_unref(session);
    return false;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_variant_unref(reply);
  g_object_unref(session);
  if (!a11y) {
    why = std::string("accessibility bus unreachable: ") + (err ? err->message : "unknown");
    if (err) g_error_free(err);
    return false;
  }
  g_dbus_connection_close_sync(a11y, nullptr, nullptr);
  g_object_unref(a11y);
  return true;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool yes = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return yes;
}

// The deepest focused element under `root` (a new reference), found by the
// Collection interface, or by walking the tree when that is missing.
AtspiAccessible* deepest_focused(AtspiAccessible* root) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
  if (collection) {
    GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(states, focused);
    AtspiStateSet* set = atspi_state_set_new(states);
    g_array_free(states, TRUE);
    AtspiMatchRule* rule = atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                                nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                                ATSPI_Collection_MATCH_NONE, FALSE);
    g_object_unref(set);
    GError* err = nullptr;
    GArray* matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &err);
    g_object_unref(rule);
    g_object_unref(collection);
    if (matches) {
      // Canonical order visits a container before what it holds: the last
      // focused match is the deepest.
      AtspiAccessible* best = nullptr;
      for (guint i = 0; i < matches->len; ++i) {
        AtspiAccessible* m = g_array_index(matches, AtspiAccessible*, i);
        if (i + 1 == matches->len) {
          best = m;
        } else {
          g_object_unref(m);
        }
      }
      g_array_free(matches, TRUE);
      if (best) return best;
    }
    if (err) g_error_free(err);
  }

  // Depth-first walk. Elements without the showing state are walked too:
  // toolkit fillers above a web page's fields lack it.
  struct Item {
    AtspiAccessible* a;
    int depth;
  };
  std::vector<Item> stack{{static_cast<AtspiAccessible*>(g_object_ref(root)), 0}};
  AtspiAccessible* best = nullptr;
  int best_depth = -1, visited = 0;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (++visited > kMaxVisited) {
      g_object_unref(it.a);
      continue;
    }
    if (it.depth > best_depth && has_state(it.a, ATSPI_STATE_FOCUSED)) {
      if (best) g_object_unref(best);
      best = static_cast<AtspiAccessible*>(g_object_ref(it.a));
      best_depth = it.depth;
    }
    int n = atspi_accessible_get_child_count(it.a, nullptr);
    for (int i = n - 1; i >= 0; --i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(it.a, i, nullptr)) {
        stack.push_back({child, it.depth + 1});
      }
    }
    g_object_unref(it.a);
  }
  return best;
}

std::string probe() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return "none";
  std::string result = "none";
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && result == "none"; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    int windows = atspi_accessible_get_child_count(app, nullptr);
    for (int j = 0; j < windows && result == "none"; ++j) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app, j, nullptr);
      if (!window) continue;
      if (has_state(window, ATSPI_STATE_ACTIVE)) {
        if (AtspiAccessible* element = deepest_focused(window)) {
          AtspiRole role = atspi_accessible_get_role(element, nullptr);
          bool password = role == ATSPI_ROLE_PASSWORD_TEXT;
          bool edit = password || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_EDITBAR;
          gchar* toolkit = atspi_accessible_get_toolkit_name(app, nullptr);
          std::string name = toolkit ? toolkit : "";
          g_free(toolkit);
          for (char& c : name) {
            if (c == '\n' || c == '\r') c = ' ';
          }
          result = std::string("element ") + (password ? "1" : "0") + " " + (edit ? "1" : "0") + " " + name;
          g_object_unref(element);
        }
      }
      g_object_unref(window);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return result;
}

// Lets libatspi take in what arrived meanwhile (new applications and the
// answers it asked for on its own), for at most `limit`.
void settle(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_pending(nullptr)) {
      g_usleep(5000);
      if (!g_main_context_pending(nullptr)) break;
    }
    g_main_context_iteration(nullptr, FALSE);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* loop = static_cast<GMainLoop*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return TRUE;
  if (status != G_IO_STATUS_NORMAL || !line) {
    g_free(line);
    g_main_loop_quit(loop);
    return FALSE;
  }
  std::string request(line, length);
  g_free(line);
  while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.pop_back();
  if (request == "probe") {
    settle(std::chrono::milliseconds(100));
    answer(probe());
  } else if (request == "warm") {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop) {
      (void)atspi_accessible_get_child_count(desktop, nullptr);
      g_object_unref(desktop);
    }
    answer("ok");
  } else {
    answer("unknown request");
  }
  return TRUE;
}

}  // namespace

int main() {
  // End with the program that started us.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 1;

  std::string why;
  if (!bus_reachable(why)) {
    answer("unavailable " + why);
    return 2;
  }
  if (atspi_init() > 1) {
    answer("unavailable atspi_init failed");
    return 2;
  }
  atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  // The first look at the tree makes libatspi fetch the applications.
  if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
    int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps; ++i) {
      if (AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr)) g_object_unref(app);
    }
    g_object_unref(desktop);
  }
  settle(std::chrono::milliseconds(300));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, loop);
  answer("ready");
  g_main_loop_run(loop);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
