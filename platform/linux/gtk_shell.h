#pragma once
// The shell on GTK 3 and Ayatana AppIndicator; its windows' web views come
// from libravlen-webview.so (WebKitGTK 4.1), loaded with the first window.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "ravlen/platform/shell.h"
#include "webview_abi.h"

namespace ravlen::platform::os {

class GtkShell final : public Shell {
 public:
  // Construct on the thread that will run the event loop.
  GtkShell();
  ~GtkShell() override;

  void set_asset_handler(AssetHandler handler) override;
  void set_bridge(PageBridge bridge) override;
  bool run_on_main(std::function<void()> fn) override;
  Status prepare() override;
  int run() override;
  void exit(int code) override;
  bool is_main_thread() const override;

  bool window_exists(std::string_view label) override;
  Status build_window(const WindowOptions& options) override;
  std::optional<Rect> outer_rect(std::string_view label) override;
  std::optional<std::vector<Rect>> monitors() override;
  std::optional<bool> is_minimized(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status show(std::string_view label) override;
  Status center(std::string_view label) override;
  Status bring_to_front(std::string_view label) override;
  void set_startup_id(std::string_view id) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status emit(std::string_view event, std::string payload_json) override;
  void open_uri(std::string uri) override;

  Result<std::shared_ptr<Tray>> create_tray(const TrayOptions& options) override;
  void remove_tray(std::string_view id) override;

  // For the window's own callbacks.
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;  // the web view
    std::set<std::string, std::less<>> listening;
    GtkShell* shell = nullptr;
  };
  void handle_message(Window& window, const std::string& text, std::shared_ptr<InvokeReply> reply);
  void serve(const char* uri, RavlenWebRequest* request);
  void forget_window(Window* window);

 private:
  template <typename R, typename F>
  R on_main(R fallback, F&& f);
  template <typename F>
  Status window_op(std::string_view label, F&& f);
  Status ensure_gtk();
  Status ensure_web();  // loads the web view module and makes the context
  Window* find(std::string_view label);
  void drain();

  std::thread::id main_thread_;
  bool gtk_ready_ = false;
  const RavlenWebApi* web_ = nullptr;   // once a window was built
  RavlenWebContext* web_context_ = nullptr;
  RavlenWebHost web_host_{};
  AssetHandler assets_;
  PageBridge bridge_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::weak_ptr<Tray>, std::less<>> trays_;
  int exit_code_ = 0;
  std::string startup_id_;  // main thread only

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool ended_ = false;
};

}  // namespace ravlen::platform::os
