// ravlen-a11y: answers, one line per request on standard input, what the
// accessibility tree says about the element that has the keyboard focus.
//
//   start-up      -> "ready", or "unavailable <reason>" and exit code 2
//   "probe"       -> "element <password 0|1> <edit 0|1> <toolkit>" or "none"
//   "warm"        -> "ok"
//   "calls"       -> "calls <n>": the AT-SPI calls the last probe made
//
// It follows the focus events and keeps the objects that hold the focus, so
// a probe asks only those few, never the windows' trees.
//
// It runs as its own process because libatspi ends the process it runs in
// when the accessibility bus goes away.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int kCallTimeoutMs = 500;
constexpr int kBusCheckTimeoutMs = 2000;
// Focused objects kept, and elements walked at start-up in an application
// without the Collection interface.
constexpr size_t kKeptFocused = 8;
constexpr int kDiscoveryNodes = 200;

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

// AT-SPI calls made for the request being answered (each one a D-Bus round
// trip at most).
int g_calls = 0;

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  ++g_calls;
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool yes = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return yes;
}

// The objects that said they took the keyboard focus, the latest first, and
// that have not said since that they lost it. Containers (a web view's
// scroll pane and document) take it together with the field inside them, in
// any order, so a few are kept and the field is preferred among them.
std::deque<AtspiAccessible*> g_focused;

void forget_focused(AtspiAccessible* a) {
  for (auto it = g_focused.begin(); it != g_focused.end(); ++it) {
    if (*it == a) {
      g_object_unref(*it);
      g_focused.erase(it);
      return;
    }
  }
}

void remember_focused(AtspiAccessible* a) {
  forget_focused(a);
  g_focused.push_front(static_cast<AtspiAccessible*>(g_object_ref(a)));
  while (g_focused.size() > kKeptFocused) {
    g_object_unref(g_focused.back());
    g_focused.pop_back();
  }
}

// "object:state-changed:focused": libatspi hands over the event.
void on_focus_event(AtspiEvent* event, void*) {
  if (event->source) {
    if (event->detail1)
      remember_focused(event->source);
    else
      forget_focused(event->source);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// The deepest focused element under `root` (a new reference), found by the
// Collection interface, or by walking at most kDiscoveryNodes elements when
// that is missing. Only the start-up uses it: later the focus events tell.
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
      // focused match is the deepest. No match is an answer too.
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
      return best;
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
    if (++visited > kDiscoveryNodes) {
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

// What had the focus before the helper started: the deepest focused element
// of each active window.
void discover_focused() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return;
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    int windows = atspi_accessible_get_child_count(app, nullptr);
    for (int j = 0; j < windows; ++j) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app, j, nullptr);
      if (!window) continue;
      if (has_state(window, ATSPI_STATE_ACTIVE)) {
        if (AtspiAccessible* element = deepest_focused(window)) {
          // A focus event that came meanwhile is newer.
          if (std::find(g_focused.begin(), g_focused.end(), element) == g_focused.end()) {
            g_focused.push_back(static_cast<AtspiAccessible*>(g_object_ref(element)));
          }
          g_object_unref(element);
        }
      }
      g_object_unref(window);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
}

// What a focused object is, best answer last: a container, an edit field (a
// text role, or the editable state: a web page's rich-text editor is a
// section or a document with that state), a password field.
enum class Kind { Other, Edit, Password };

Kind kind_of(AtspiRole role, bool editable) {
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return Kind::Password;
  if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_EDITBAR || editable) return Kind::Edit;
  return Kind::Other;
}

// The answer from the kept objects alone: those that still hold the focus,
// a password field before an edit field before a container. Its cost is
// bounded by kKeptFocused, whatever the size of the windows' trees.
std::string probe() {
  AtspiAccessible* element = nullptr;
  Kind kind = Kind::Other;
  for (auto it = g_focused.begin(); it != g_focused.end();) {
    AtspiAccessible* a = *it;
    ++g_calls;
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    const bool editable = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    if (states) g_object_unref(states);
    if (!focused) {
      // Gone, or lost the focus without telling (its application ended).
      g_object_unref(a);
      it = g_focused.erase(it);
      continue;
    }
    ++g_calls;
    const Kind k = kind_of(atspi_accessible_get_role(a, nullptr), editable);
    if (!element || k > kind) {
      element = a;
      kind = k;
    }
    if (kind == Kind::Password) break;
    ++it;
  }
  if (!element) return "none";
  std::string name;
  ++g_calls;
  if (AtspiAccessible* app = atspi_accessible_get_application(element, nullptr)) {
    ++g_calls;
    gchar* toolkit = atspi_accessible_get_toolkit_name(app, nullptr);
    name = toolkit ? toolkit : "";
    g_free(toolkit);
    g_object_unref(app);
  }
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return std::string("element ") + (kind == Kind::Password ? "1" : "0") + " " + (kind != Kind::Other ? "1" : "0") +
         " " + name;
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
    // Focus events that arrived meanwhile first.
    settle(std::chrono::milliseconds(100));
    g_calls = 0;
    answer(probe());
  } else if (request == "calls") {
    answer("calls " + std::to_string(g_calls));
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
  // From here on every focus move is told; what had the focus before is
  // looked up once.
  AtspiEventListener* listener = atspi_event_listener_new(on_focus_event, nullptr, nullptr);
  (void)atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
  settle(std::chrono::milliseconds(300));
  discover_focused();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, loop);
  answer("ready");
  g_main_loop_run(loop);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  g_object_unref(listener);
  return 0;
}
