/*
 * Runs GTK windows that each hold one web view, on the thread that constructed the shell. Calls
 * from other threads go into a queue that an idle source drains on that thread, and on_main() also
 * waits for the result. The display and the web module are set up on first need. Pages get their
 * content through serve(), send messages that handle_message() passes to the bridge, and receive
 * events as scripts from emit(). The asset handler and the bridge are stored without a lock, so
 * set them before windows or other threads use them.
 */
#include "gtk_shell.h"

#include <gtk/gtk.h>

#include <future>

#include <nlohmann/json.hpp>

#include "ravlen/log.h"
#include "webview_loader.h"

namespace ravlen::platform::os {

namespace {

constexpr const char* kScheme = "ravlen";

// The closing slash matters to the prefix tests: without it a longer host name that starts with
// the same letters would pass as ours.
std::string origin_prefix() { return std::string(kPageOrigin) + "/"; }

bool is_own_uri(const char* uri) { return uri && std::string_view(uri).starts_with(origin_prefix()); }

// One reply owned by the bridge: answered on the main thread, rejected when dropped.
class ScriptReply final : public InvokeReply {
 public:
  ScriptReply(GtkShell* shell, const RavlenWebApi* web, RavlenWebReply* reply)
      : shell_(shell), web_(web), reply_(reply) {}
  ~ScriptReply() override {
    if (reply_) answer(R"({"err":"the command gave no answer"})");
  }
  // The JSON is pasted in unquoted, so it must be valid already: "null" becomes {"ok":null}.
  void resolve(std::string result_json) override { answer("{\"ok\":" + result_json + "}"); }
  void reject(std::string error_json) override { answer("{\"err\":" + error_json + "}"); }

 private:
  // The exchange lets the first answer win: later ones, and the destructor, find null and do
  // nothing. The job captures the web table and the reply by value, not this object, because it
  // may run after the object is gone.
  void answer(std::string text) {
    RavlenWebReply* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    auto send = [web = web_, reply, text = std::move(text)] { web->reply_send(reply, text.c_str()); };
    if (shell_->is_main_thread()) {
      send();
    } else if (!shell_->run_on_main(send)) {
      // The loop has ended; the page is gone with it.
    }
  }

  GtkShell* shell_;
  const RavlenWebApi* web_;
  RavlenWebReply* reply_;
};

// The record behind data is freed inside forget_window(), so it must not be used after that call.
void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  window->shell->forget_window(window);
}

// The stream reads from its own copy of the bytes and frees it with g_free. Returns null for empty
// or undecodable input; otherwise the caller owns the reference.
GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(png.data(), png.size()), png.size(), g_free);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

}  // namespace

// The constructing thread counts as the main thread from here on, so it must also be the one that
// calls run().
GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

// Calls GTK directly, so it belongs on the main thread. The signal handlers go first: otherwise
// destroying a window would run on_destroy(), which erases from windows_ while this loop walks it.
GtkShell::~GtkShell() {
  for (auto& [label, w] : windows_) {
    if (w->window) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      web_->view_detach(w->view);
      gtk_widget_destroy(w->window);
    }
  }
  windows_.clear();
  // Freed only after the views made from it have been destroyed.
  if (web_context_) web_->context_free(web_context_);
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status GtkShell::ensure_gtk() {
  if (gtk_ready_) return {};
  // The windows show one page, drawn without OpenGL; probing the display for
  // it would load a GL driver (with software rendering, its compiler) into
  // the process for nothing. A user's own GDK_GL setting stays.
  g_setenv("GDK_GL", "disable", FALSE);
  // Unlike gtk_init(), this returns on failure instead of ending the process; gtk_ready_ stays
  // false, so a later call tries again.
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  gtk_ready_ = true;
  return {};
}

// Gives f's result, or the fallback when the queue no longer takes jobs. Because the caller blocks
// until the job has run, f may capture the caller's locals by reference, but the caller must not
// hold a lock that the main thread needs.
template <typename R, typename F>
R GtkShell::on_main(R fallback, F&& f) {
  // Queuing here would make the main thread wait for a job that only it can run.
  if (is_main_thread()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto result = task->get_future();
  if (!run_on_main([task] { (*task)(); })) return fallback;
  return result.get();
}

void GtkShell::set_asset_handler(AssetHandler handler) { assets_ = std::move(handler); }
void GtkShell::set_bridge(PageBridge bridge) { bridge_ = std::move(bridge); }

// Queues even when called on the main thread, so fn does not run before this returns. True means
// queued, not done: run() drops what is left when the loop ends.
bool GtkShell::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(fn));
  // One idle source serves all jobs that arrive before the queue is empty again. It runs at
  // default priority, above GTK's redraws, so steady drawing cannot starve the jobs.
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
        // Cleared under the same lock that saw the queue empty: a job pushed right after this
        // schedules a new source and is not stranded.
        drain_scheduled_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so a job may call run_on_main() itself; this loop then picks up the
    // new job.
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
  // Going through the queue lets jobs queued earlier run first. It also keeps exit_code_ on the
  // main thread, where run() reads it, so it needs no lock.
  run_on_main([this, code] {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

// Main thread only. The pointer holds until the window is destroyed.
GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget_window(Window* window) {
  // No page message may reach the record once it is gone.
  if (window->view) web_->view_detach(window->view);
  // Copied because the erase below frees the record, and the callback still needs the label.
  const std::string label = window->label;
  auto it = windows_.find(label);
  if (it != windows_.end() && it->second.get() == window) windows_.erase(it);
  // Called last, when window_exists() is already false for this label, so the callback may build a
  // window under the same label again.
  if (bridge_.window_closed) bridge_.window_closed(label);
}

bool GtkShell::window_exists(std::string_view label) {
  return on_main(false, [&] { return find(label) != nullptr; });
}

Status GtkShell::build_window(const WindowOptions& o) {
  return on_main(Status(Error("the event loop has ended")), [&]() -> Status {
    if (auto s = ensure_gtk(); !s) return s;
    if (find(o.label)) return errorf("a window labelled `{}` already exists", o.label);
    if (auto s = ensure_web(); !s) return s;
    // The view and the destroy signal keep this raw address. It stays valid when the unique_ptr
    // moves into windows_, since the record itself does not move.
    auto window = std::make_unique<Window>();
    window->label = o.label;
    window->shell = this;
    const std::string allow = origin_prefix() + "*";
    window->view = web_->view_new(
        web_context_, allow.c_str(),
        [](void* data, const char* text, RavlenWebReply* reply) {
          auto* window = static_cast<Window*>(data);
          // From here the handle owns the reply, so even a handler that drops it unanswered makes
          // the page's call fail instead of hang.
          auto handle = std::make_shared<ScriptReply>(window->shell, window->shell->web_, reply);
          if (!text)
            handle->reject(R"("malformed message")");
          else
            window->shell->handle_message(*window, text, std::move(handle));
        },
        window.get());

    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window->window), o.width, o.height);
    if (o.centered) gtk_window_set_position(GTK_WINDOW(window->window), GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = pixbuf_from_png(o.icon_png)) {
      gtk_window_set_icon(GTK_WINDOW(window->window), icon);
      // The window holds its own reference to the icon.
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());
    // origin_prefix() already ends in a slash, so leading ones are cut: "/a.html" and "a.html"
    // load the same address.
    std::string path = o.path;
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    web_->view_load(window->view, (origin_prefix() + path).c_str());
    gtk_widget_show_all(window->window);
    windows_.emplace(o.label, std::move(window));
    return {};
  });
}

// web_ is set only after a successful load, so a failed one is tried again with the next window.
// The context's callbacks get this object's address, so the shell must not move while the context
// lives.
Status GtkShell::ensure_web() {
  if (web_) return {};
  auto api = load_webview_module();
  if (!api) return api.error();
  web_ = *api;
  web_host_.data = this;
  web_host_.serve = [](void* self, const char* uri, RavlenWebRequest* request) {
    static_cast<GtkShell*>(self)->serve(uri, request);
  };
  web_host_.allow_navigation = [](void*, const char* uri) -> int {
    if (is_own_uri(uri)) return 1;
    logf("ravlen: window: refused navigation to {}", uri);
    return 0;
  };
  web_context_ = web_->context_new(kScheme, &web_host_);
  return {};
}

void GtkShell::serve(const char* uri_text, RavlenWebRequest* request) {
  const std::string uri = uri_text ? uri_text : "";
  if (!assets_ || !(uri == kPageOrigin || uri.starts_with(origin_prefix()))) {
    web_->request_fail(request);
    return;
  }
  // The handler gets what follows the origin: "/a.js" for a script at the top, and an empty string
  // for the bare origin, which is accepted here though navigation to it is refused.
  AssetReply reply = assets_(std::string_view(uri).substr(std::string_view(kPageOrigin).size()));
  // A flat list of name, value, name, value and a closing null, so two headers make five entries.
  // The pointers borrow from reply, which must outlive request_finish().
  std::vector<const char*> headers;
  for (const auto& [name, value] : reply.headers) {
    headers.push_back(name.c_str());
    headers.push_back(value.c_str());
  }
  headers.push_back(nullptr);
  web_->request_finish(request, reply.status, reply.content_type.c_str(), headers.data(), reply.body.data(),
                       reply.body.size());
}

// The sender is judged by the address the view itself reports, not by anything in the message; a
// null address counts as foreign.
void GtkShell::handle_message(Window& window, const std::string& text, std::shared_ptr<InvokeReply> reply) {
  // Only a page of our own origin, shown in the window's main frame, may talk to us.
  if (!is_own_uri(web_->view_uri(window.view))) {
    reply->reject(R"("not allowed")");
    return;
  }
  // With exceptions off, bad JSON gives a discarded value, for which is_object() is false, so it
  // ends in the same rejection as a wrong shape.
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
    // The reply moves to the bridge, which may answer later and from another thread; missing args
    // arrive as "{}".
    bridge_.invoke(window.label, message["name"].get<std::string>(), args.dump(), std::move(reply));
  } else if (kind == "listen" && message.contains("event") && message["event"].is_string()) {
    // A bridge without an allow callback refuses every listen.
    if (!bridge_.allow || !bridge_.allow("event:listen", window.label)) {
      reply->reject(R"("event.listen not allowed")");
      return;
    }
    // emit() looks here to decide which windows get an event.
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

// The event name is quoted as JSON, but the payload is pasted in as it is and must be valid JSON:
// "level" with 3 calls window.__ravlenDeliver("level",3). Success means queued; a page that has
// not defined the function yet misses the event.
Status GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string script =
      "window.__ravlenDeliver && window.__ravlenDeliver(" + nlohmann::json(std::string(event)).dump() + "," +
      payload_json + ");";
  // Queued in emit order; WebKit runs scripts of one view in the order given.
  bool queued = run_on_main([this, event = std::string(event), script = std::move(script)] {
    for (auto& [label, w] : windows_) {
      if (!w->listening.count(event)) continue;
      web_->view_run_script(w->view, script.c_str(), script.size());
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
    // GDK reports logical pixels, so at scale 2 a window 800 wide gives 1600.
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  });
}

// nullopt means the display could not be asked, while an empty list means it has no monitors.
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
    // A window without a GDK window yet counts as not minimized; nullopt is kept for an unknown
    // label or an ended loop.
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

// Looks the window up and runs f in one job on the main thread, so the window cannot vanish
// between the two. f must not keep the reference.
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
    // Falls back from the window's own monitor to the primary one, which may be unset, and then to
    // the first.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Error("no monitor");
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    // All values are logical pixels, so no scale is applied. An 800x600 window on a 1920x1080
    // monitor at 1920,0 goes to 2480,240; a window larger than the monitor sticks out equally on
    // both sides.
    gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

Status GtkShell::bring_to_front(std::string_view label) {
  return window_op(label, [this](Window& w) -> Status {
    // A start-up id carries the time of the user's launch, which lets the
    // window manager raise the window over the one in use.
    if (!startup_id_.empty()) gtk_window_set_startup_id(GTK_WINDOW(w.window), startup_id_.c_str());
    // Each id serves one call; kept, it would pass an old launch time to the next one.
    startup_id_.clear();
    gtk_window_present(GTK_WINDOW(w.window));
    return {};
  });
}

void GtkShell::set_startup_id(std::string_view id) {
  // on_main() needs a result type, hence the dummy 0. It waits, so a bring_to_front() that follows
  // sees the new id.
  on_main(0, [this, value = std::string(id)] {
    startup_id_ = value;
    return 0;
  });
}

Status GtkShell::set_title(std::string_view label, std::string_view title) {
  return window_op(label, [&](Window& w) -> Status {
    // A string_view need not end in a null byte, which GTK relies on, hence the copy.
    gtk_window_set_title(GTK_WINDOW(w.window), std::string(title).c_str());
    return {};
  });
}

}  // namespace ravlen::platform::os

namespace ravlen::platform::os {
std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }
}  // namespace ravlen::platform::os
