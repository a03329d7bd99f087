#pragma once
// The desktop shell: the event loop on the main thread, web-page windows on
// the program's own scheme with the page bridge, and the tray icon.
//
// Pages are served from the scheme "ravlen" (origin "ravlen://app") by the
// asset handler. Each page gets a global object `ravlen` before its own
// scripts run:
//   ravlen.invoke(name, args) -> Promise: resolves with the command's JSON
//     result, rejects with the host's error value as it is (a text or an object);
//   ravlen.listen(event, fn) -> Promise: once it resolves, fn receives the
//     payload of every event of that name, in the order the host sent them.
// Calls are accepted only from a page of the program's own scheme; the
// shell refuses navigation to anything else, new windows and permission
// requests.
//
// Unless a method says otherwise it may be called from any thread: the work
// is carried out on the main thread, and a caller on another thread waits for
// it, so the main loop must be running.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

inline constexpr std::string_view kPageOrigin = "ravlen://app";

struct AssetReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// Answers a request for a path on the program's origin (path with query).
using AssetHandler = std::function<AssetReply(std::string_view path)>;

// The answer to one invoke; exactly one of the two is used, from any thread.
// Dropping it unanswered rejects the call.
class InvokeReply {
 public:
  virtual ~InvokeReply() = default;
  virtual void resolve(std::string result_json) = 0;
  virtual void reject(std::string error_json) = 0;
};
using InvokeReplyPtr = std::shared_ptr<InvokeReply>;

struct PageBridge {
  // A command from the page in window `label` (called on the main thread).
  std::function<void(const std::string& label, const std::string& name, const std::string& args_json,
                     InvokeReplyPtr reply)>
      invoke;
  // Whether the page in window `label` may use the shell's own operation
  // `operation` ("event:listen").
  std::function<bool(std::string_view operation, std::string_view label)> allow;
  // The window `label` was closed and its page destroyed (main thread). A
  // command the page meant to send while it went away may never have arrived.
  std::function<void(const std::string& label)> window_closed;
};

struct WindowOptions {
  std::string label;
  std::string path = "index.html";  // on the program's origin
  std::string title;
  int width = 480;  // inner size, logical pixels
  int height = 720;
  bool centered = true;
  std::string icon_png;  // none when empty
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct TrayItem {
  std::string id;  // empty: a separator
  std::string text;
  bool enabled = true;
};

struct TrayOptions {
  std::string id;
  std::string icon_png;
  std::string tooltip;
  std::vector<TrayItem> menu;   // the menu, top to bottom
  std::vector<TrayItem> spare;  // items made now and placed later with insert_item
  std::function<void(const std::string& item_id)> on_menu;  // main thread
};

// A tray icon with its menu. Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual bool set_item_text(std::string_view id, std::string_view text) = 0;
  virtual bool insert_item(std::string_view id, size_t position) = 0;
  virtual bool remove_item(std::string_view id) = 0;
  // Each returns false when the notification area no longer holds the icon.
  virtual bool set_tooltip(std::string_view text) = 0;
  virtual bool set_icon(std::string_view png) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Set up before the first window (main thread).
  virtual void set_asset_handler(AssetHandler handler) = 0;
  virtual void set_bridge(PageBridge bridge) = 0;

  // Queues fn on the main thread and returns at once; false when the event
  // loop has ended (fn is dropped then).
  virtual bool run_on_main(std::function<void()> fn) = 0;
  // Opens the window system (main thread); fails when it cannot, as
  // without a display. The first window, tray or run() do it otherwise.
  virtual Status prepare() { return {}; }
  // Runs the event loop on the main thread until exit(); returns its code.
  virtual int run() = 0;
  virtual void exit(int code) = 0;
  virtual bool is_main_thread() const = 0;

  // Windows, by label.
  virtual bool window_exists(std::string_view label) = 0;
  virtual Status build_window(const WindowOptions& options) = 0;
  virtual std::optional<Rect> outer_rect(std::string_view label) = 0;  // physical pixels
  virtual std::optional<std::vector<Rect>> monitors() = 0;             // physical pixels
  virtual std::optional<bool> is_minimized(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status center(std::string_view label) = 0;
  virtual Status bring_to_front(std::string_view label) = 0;
  // The start-up notification id of a launch that handed over to this
  // program; the next bring_to_front uses it, so that the desktop lets the
  // window come to the front.
  virtual void set_startup_id(std::string_view) {}
  virtual Status set_title(std::string_view label, std::string_view title) = 0;

  // Sends an event with a JSON payload to every page that listens to it;
  // returns at once. Events reach a page in the order they were emitted.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // Opens the URI with the desktop's default handler of its scheme (the
  // browser for https). Any thread: the launch is queued on the main thread
  // and this returns at once; a failed launch is ignored.
  virtual void open_uri(std::string uri) = 0;

  // The tray (main thread). create_tray fails when the icon cannot be made.
  virtual Result<std::shared_ptr<Tray>> create_tray(const TrayOptions& options) = 0;
  virtual void remove_tray(std::string_view id) = 0;
};

inline Shell& shell() { return service<Shell>(); }

namespace os {
// The GTK shell. Make it on the thread that runs the event loop; GTK itself
// starts with the first window, tray or run().
std::unique_ptr<Shell> make_gtk_shell();
}  // namespace os

}  // namespace ravlen::platform
