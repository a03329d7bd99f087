#pragma once
// A shell double that records what the program asks of the desktop: windows,
// tray states and emitted events. Jobs queued for the main thread wait until
// run_jobs() runs them on the test's thread.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ravlen/platform/shell.h"

namespace ravlen::testing {

class FakeTray;

class FakeShell final : public platform::Shell {
 public:
  struct FakeWindow {
    platform::WindowOptions options;
    platform::Rect rect;
    bool visible = false;
    bool minimized = false;
    int raised = 0;
    std::string title;
  };
  struct Event {
    std::string name;
    std::string payload;
  };

  void set_asset_handler(platform::AssetHandler handler) override { assets = std::move(handler); }
  void set_bridge(platform::PageBridge b) override { bridge = std::move(b); }
  bool run_on_main(std::function<void()> fn) override;
  int run() override { return exit_code; }
  void exit(int code) override;
  bool is_main_thread() const override { return main_thread; }

  bool window_exists(std::string_view label) override;
  Status build_window(const platform::WindowOptions& options) override;
  std::optional<platform::Rect> outer_rect(std::string_view label) override;
  std::optional<std::vector<platform::Rect>> monitors() override;
  std::optional<bool> is_minimized(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status show(std::string_view label) override;
  Status center(std::string_view label) override;
  Status bring_to_front(std::string_view label) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status emit(std::string_view event, std::string payload_json) override;
  // Records the URI and hands it to on_open_uri when one is set (as the
  // browser would get it).
  void open_uri(std::string uri) override;

  Result<std::shared_ptr<platform::Tray>> create_tray(const platform::TrayOptions& options) override;
  void remove_tray(std::string_view id) override;

  // Runs the queued main-thread jobs (and those they queue); returns how many ran.
  size_t run_jobs();
  std::vector<Event> events();  // emitted so far
  std::vector<Event> take_events();
  std::optional<FakeWindow> window(std::string_view label);
  // As the user closing it: the window goes and the bridge hears of it.
  void close_window(std::string_view label);
  void set_window(std::string_view label, const FakeWindow& w);

  // What the double answers.
  std::vector<platform::Rect> monitor_list{{0, 0, 1920, 1080}};
  bool monitors_fail = false;
  bool build_fails = false;
  bool tray_build_fails = false;
  bool loop_ended = false;
  bool main_thread = true;
  int exit_code = -1;
  int windows_built = 0;
  int trays_built = 0;
  std::vector<std::string> removed_trays;
  std::shared_ptr<FakeTray> tray;  // the last one built
  platform::AssetHandler assets;
  platform::PageBridge bridge;
  std::function<void(const std::string&)> on_open_uri;
  std::vector<std::string> opened_uris();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<Event> events_;
  std::vector<std::string> uris_;
};

class FakeTray final : public platform::Tray {
 public:
  explicit FakeTray(platform::TrayOptions o) : options(std::move(o)) {
    for (const auto& item : options.menu) menu.push_back(item);
  }
  bool set_item_text(std::string_view id, std::string_view text) override;
  bool insert_item(std::string_view id, size_t position) override;
  bool remove_item(std::string_view id) override;
  bool set_tooltip(std::string_view text) override;
  bool set_icon(std::string_view png) override;

  // The menu's item ids top to bottom ("" for a separator) and a text by id.
  std::vector<std::string> ids() const;
  std::string text(std::string_view id) const;
  void click(const std::string& id) { options.on_menu(id); }

  platform::TrayOptions options;
  std::vector<platform::TrayItem> menu;
  std::string tooltip;
  std::string icon;
  bool stale = false;  // the notification area lost the icon
  int updates = 0;
};

}  // namespace ravlen::testing
