#include "gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>

#include <nlohmann/json.hpp>

#include "ravlen/log.h"

namespace ravlen::platform::os {

namespace {

constexpr const char* kScheme = "ravlen";
constexpr const char* kHandler = "ravlen";

// The page interface, run in every page of our origin (top frame) before the
// page's own scripts. Replies come back as {"ok": result} or {"err": value}.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.ravlen) return;
  const handler = window.webkit.messageHandlers.ravlen;
  const listeners = new Map();
  function call(message) {
    return handler.postMessage(JSON.stringify(message)).then(function (text) {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
      throw reply.err;
    });
  }
  const api = {
    invoke: function (name, args) {
      return call({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen: function (event, fn) {
      event = String(event);
      return call({ kind: 'listen', event: event }).then(function () {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(fn);
        return function () {
          const list = listeners.get(event) || [];
          const at = list.indexOf(fn);
          if (at >= 0) list.splice(at, 1);
        };
      });
    },
  };
  Object.defineProperty(window, '__ravlenDeliver', {
    value: function (event, payload) {
      for (const fn of (listeners.get(event) || []).slice()) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, 'ravlen', { value: Object.freeze(api) });
})();)JS";

std::string origin_prefix() { return std::string(kPageOrigin) + "/"; }

bool is_own_uri(const char* uri) { return uri && std::string_view(uri).starts_with(origin_prefix()); }

// One reply owned by the bridge: answered on the main thread, rejected when dropped.
//
// The answer is built in the JavaScript context the message arrived in (the
// one WebKit keeps for script messages), held by the reply until it is sent.
// A fresh context per answer starts and tears down a whole JavaScriptCore VM
// on the main thread next to WebKit's own, and under load that corrupted
// JavaScriptCore's string tables: the process crashed later inside WebKit
// (VM teardown, string interning).
class ScriptReply final : public InvokeReply {
 public:
  ScriptReply(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    if (reply_) answer(R"({"err":"the command gave no answer"})");
  }
  void resolve(std::string result_json) override { answer("{\"ok\":" + result_json + "}"); }
  void reject(std::string error_json) override { answer("{\"err\":" + error_json + "}"); }

 private:
  void answer(std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    JSCContext* context = std::exchange(context_, nullptr);
    auto send = [reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    };
    if (shell_->is_main_thread()) {
      send();
    } else if (!shell_->run_on_main(send)) {
      // The loop has ended; the page is gone with it.
    }
  }

  GtkShell* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  auto handle = std::make_shared<ScriptReply>(window->shell, reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    handle->reject(R"("malformed message")");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  window->shell->handle_message(*window, message, std::move(handle));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (is_own_uri(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        logf("ravlen: window: refused navigation to {}", webkit_uri_request_get_uri(request));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  window->shell->forget_window(window);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve(request);
}

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(png.data(), png.size()), png.size(), g_free);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

}  // namespace

GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  for (auto& [label, w] : windows_) {
    if (w->window) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w.get());
      gtk_widget_destroy(w->window);
    }
  }
  windows_.clear();
  if (context_) g_object_unref(context_);
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status GtkShell::ensure_gtk() {
  if (gtk_ready_) return {};
  // The windows show one page, drawn without OpenGL; probing the display for
  // it would load a GL driver (with software rendering, its compiler) into
  // the process for nothing. A user's own GDK_GL setting stays.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  gtk_ready_ = true;
  return {};
}

template <typename R, typename F>
R GtkShell::on_main(R fallback, F&& f) {
  if (is_main_thread()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto result = task->get_future();
  if (!run_on_main([task] { (*task)(); })) return fallback;
  return result.get();
}

void GtkShell::set_asset_handler(AssetHandler handler) { assets_ = std::move(handler); }
void GtkShell::set_bridge(PageBridge bridge) { bridge_ = std::move(bridge); }

bool GtkShell::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return true;
}

void GtkShell::drain() {
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) {
        drain_scheduled_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

Status GtkShell::prepare() {
  return on_main(Status(Error("the event loop has ended")), [this] { return ensure_gtk(); });
}

int GtkShell::run() {
  if (auto s = ensure_gtk(); !s) {
    logf("ravlen: {}", s.error().text());
    return 1;
  }
  gtk_main();
  {
    std::lock_guard lock(queue_mutex_);
    ended_ = true;
    queue_.clear();
  }
  return exit_code_;
}

void GtkShell::exit(int code) {
  run_on_main([this, code] {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget_window(Window* window) {
  // No page message may reach the record once it is gone.
  if (window->view)
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view), window);
  const std::string label = window->label;
  auto it = windows_.find(label);
  if (it != windows_.end() && it->second.get() == window) windows_.erase(it);
  if (bridge_.window_closed) bridge_.window_closed(label);
}

bool GtkShell::window_exists(std::string_view label) {
  return on_main(false, [&] { return find(label) != nullptr; });
}

Status GtkShell::build_window(const WindowOptions& o) {
  return on_main(Status(Error("the event loop has ended")), [&]() -> Status {
    if (auto s = ensure_gtk(); !s) return s;
    if (find(o.label)) return errorf("a window labelled `{}` already exists", o.label);
    if (!context_) {
      context_ = webkit_web_context_new();
      webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                            kScheme);
    }
    auto window = std::make_unique<Window>();
    window->label = o.label;
    window->shell = this;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string allow = origin_prefix() + "*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                      nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::ravlen", G_CALLBACK(on_script_message),
                     window.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(window->view, "create", G_CALLBACK(on_create), nullptr);

    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window->window), o.width, o.height);
    if (o.centered) gtk_window_set_position(GTK_WINDOW(window->window), GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = pixbuf_from_png(o.icon_png)) {
      gtk_window_set_icon(GTK_WINDOW(window->window), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());
    std::string path = o.path;
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    webkit_web_view_load_uri(window->view, (origin_prefix() + path).c_str());
    gtk_widget_show_all(window->window);
    windows_.emplace(o.label, std::move(window));
    return {};
  });
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!assets_ || !(uri == kPageOrigin || uri.starts_with(origin_prefix()))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AssetReply reply = assets_(std::string_view(uri).substr(std::string_view(kPageOrigin).size()));
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  // Once headers are set the content type must be among them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::handle_message(Window& window, const std::string& text, std::shared_ptr<InvokeReply> reply) {
  // Only a page of our own origin, shown in the window's main frame, may talk to us.
  if (!is_own_uri(webkit_web_view_get_uri(window.view))) {
    reply->reject(R"("not allowed")");
    return;
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    reply->reject(R"("malformed message")");
    return;
  }
  const std::string kind = message["kind"];
  if (kind == "invoke" && message.contains("name") && message["name"].is_string()) {
    if (!bridge_.invoke) {
      reply->reject(R"("no commands")");
      return;
    }
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    bridge_.invoke(window.label, message["name"].get<std::string>(), args.dump(), std::move(reply));
  } else if (kind == "listen" && message.contains("event") && message["event"].is_string()) {
    if (!bridge_.allow || !bridge_.allow("event:listen", window.label)) {
      reply->reject(R"("event.listen not allowed")");
      return;
    }
    window.listening.insert(message["event"].get<std::string>());
    reply->resolve("null");
  } else {
    reply->reject(R"("malformed message")");
  }
}

void GtkShell::open_uri(std::string uri) {
  // GIO finds the handler of the URI's scheme and starts it with the URI as
  // one argument: no shell ever reads it. A failure is ignored (its text
  // would hold the URI).
  run_on_main([uri = std::move(uri)] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) g_clear_error(&error);
  });
}

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string script =
      "window.__ravlenDeliver && window.__ravlenDeliver(" + nlohmann::json(std::string(event)).dump() + "," +
      payload_json + ");";
  // Queued in emit order; WebKit runs scripts of one view in the order given.
  bool queued = run_on_main([this, event = std::string(event), script = std::move(script)] {
    for (auto& [label, w] : windows_) {
      if (!w->listening.count(event)) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  if (!queued) return Error("the event loop has ended");
  return {};
}

std::optional<Rect> GtkShell::outer_rect(std::string_view label) {
  return on_main(std::optional<Rect>(), [&]() -> std::optional<Rect> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    int scale = gdk_window_get_scale_factor(gdk);
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  });
}

std::optional<std::vector<Rect>> GtkShell::monitors() {
  return on_main(std::optional<std::vector<Rect>>(), [&]() -> std::optional<std::vector<Rect>> {
    if (!ensure_gtk()) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::vector<Rect> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int scale = gdk_monitor_get_scale_factor(m);
      out.push_back(Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale});
    }
    return out;
  });
}

std::optional<bool> GtkShell::is_minimized(std::string_view label) {
  return on_main(std::optional<bool>(), [&]() -> std::optional<bool> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

template <typename F>
Status GtkShell::window_op(std::string_view label, F&& f) {
  return on_main(Status(Error("the event loop has ended")), [&]() -> Status {
    Window* w = find(label);
    if (!w) return errorf("no window labelled `{}`", label);
    return f(*w);
  });
}

Status GtkShell::unminimize(std::string_view label) {
  return window_op(label, [](Window& w) -> Status {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

Status GtkShell::show(std::string_view label) {
  return window_op(label, [](Window& w) -> Status {
    gtk_widget_show_all(w.window);
    return {};
  });
}

Status GtkShell::center(std::string_view label) {
  return window_op(label, [](Window& w) -> Status {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Error("no monitor");
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

Status GtkShell::bring_to_front(std::string_view label) {
  return window_op(label, [this](Window& w) -> Status {
    // A start-up id carries the time of the user's launch, which lets the
    // window manager raise the window over the one in use.
    if (!startup_id_.empty()) gtk_window_set_startup_id(GTK_WINDOW(w.window), startup_id_.c_str());
    startup_id_.clear();
    gtk_window_present(GTK_WINDOW(w.window));
    return {};
  });
}

void GtkShell::set_startup_id(std::string_view id) {
  on_main(0, [this, value = std::string(id)] {
    startup_id_ = value;
    return 0;
  });
}

Status GtkShell::set_title(std::string_view label, std::string_view title) {
  return window_op(label, [&](Window& w) -> Status {
    gtk_window_set_title(GTK_WINDOW(w.window), std::string(title).c_str());
    return {};
  });
}

}  // namespace ravlen::platform::os

namespace ravlen::platform::os {
std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }
}  // namespace ravlen::platform::os
