// The shell on a real X server (Xvfb), a private session bus and a stand-in
// notification-area host: the window shows a page from the embedded assets,
// the page talks to the host through the bridge under the page's security
// policy, and the tray's menu is published on the bus.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "shell/app_context.h"
#include "daemons.h"
#include "shell/desktop_shell_fixture.h"
#include "shell/page_host.h"
#include "shell/publish.h"
#include "ravlen/applog.h"
#include "ravlen/files.h"
#include "ravlen/platform/shell.h"
#include "shell/shared.h"
#include "shell/status_snapshot.h"
#include "shell/tray_bus.h"
#include "test_support.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen::testing {
const AssetTable& page_assets();
}

namespace ravlen {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::BusClient;
using testing::collect_labels;
using testing::pump_until;

bool logged(const std::string& text) {
  for (const std::string& line : applog::snapshot())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Runs fn on a thread of its own while the main loop keeps running.
template <typename F>
auto off_main(F fn) -> decltype(fn()) {
  auto result = std::async(std::launch::async, std::move(fn));
  pump_until([&] { return result.wait_for(0s) == std::future_status::ready; });
  return result.get();
}

// A loopback listener that must never see a connection from the page.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool got_connection() {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
  int fd = -1;
  int port = 0;
};

class ShellDesktopTest : public testing::DesktopShellTest {
 protected:
  void SetUp() override {
    DesktopShellTest::SetUp();
    if (HasFatalFailure()) return;
    watcher_log = dir.path() / "watcher.out";
    auto watcher_env = session->env();
    auto w = testing::ChildProcess::start({{RAVLEN_SNI_WATCHER}, watcher_env, watcher_log, {}});
    ASSERT_TRUE(w.ok()) << w.error().text();
    watcher = std::move(*w);
    ASSERT_TRUE(pump_until([&] { return watcher_output().find("ready") != std::string::npos; }));
  }
  void TearDown() override {
    shell_slot.reset();
    shell.reset();
    watcher.stop();
    DesktopShellTest::TearDown();
  }
  std::string watcher_output() {
    auto text = files::read_file(watcher_log, 1 << 24);
    return text ? *text : std::string();
  }

  testing::ChildProcess watcher;
  std::filesystem::path watcher_log;
};

TEST_F(ShellDesktopTest, PageBridgePolicyAndTray) {
  make_shell();
  auto shared = std::make_shared<Shared>(Settings{});
  Listener listener;

  // What the page reports, by kind, in arrival order.
  std::vector<std::pair<std::string, Json>> reports;
  auto report = [&](const std::string& what) -> const Json* {
    for (const auto& [w, v] : reports)
      if (w == what) return &v;
    return nullptr;
  };
  AppContext context = main::build_app_context(testing::page_assets());
  main::attach_page(*shell, context,
                    [&](const std::string& label, const std::string& name, const std::string& args,
                        platform::InvokeReplyPtr reply) {
                      EXPECT_EQ(label, "main");
                      Json a = *json::parse_strict(args);
                      if (name == "get_status") {
                        reply->resolve(shared->status_snapshot().serialize());
                      } else if (name == "test_config") {
                        reply->resolve(json::dump(Json{{"port", listener.port}}));
                      } else if (name == "test_report") {
                        reports.emplace_back(a["what"].get<std::string>(), a["value"]);
                        reply->resolve("null");
                      } else {
                        reply->reject(R"("no such dictation")");
                      }
                    });

  ASSERT_TRUE(main::build_tray_menu(*shared).ok());
  main::show_window(*shared, "main");  // built on the main thread for the ravlen-window thread
  ASSERT_TRUE(pump_until([&] { return report("listening") && report("get_status") && report("fetch"); }))
      << "reports so far: " << reports.size();

  // get_status answered with the whole snapshot.
  const Json& status = *report("get_status");
  EXPECT_EQ(status.size(), 42u);
  EXPECT_EQ(status["phase"], "loading");
  EXPECT_EQ(status["version"], "0.1.20");
  EXPECT_EQ(status["strings"]["title_main"], "Amber Pelican");
  // A rejection carries the host's value as it is.
  ASSERT_TRUE(pump_until([&] { return report("rejected") != nullptr; }));
  EXPECT_EQ(*report("rejected"), "no such dictation");
  // The policy refused the inline script and the connection to another origin.
  EXPECT_EQ(*report("inline_script_ran"), false);
  EXPECT_EQ(report("fetch")->get<std::string>().rfind("refused", 0), 0u) << *report("fetch");
  // (The inline script's own violation event may fire before app.js listens;
  // that it did not run is what counts.)
  ASSERT_TRUE(pump_until([&] {
    for (const auto& [w, v] : reports)
      if (w == "violation" && v == "connect-src") return true;
    return false;
  }));
  EXPECT_FALSE(listener.got_connection());

  // A published state reaches the page's listener; events arrive in order.
  shared->set_phase(Phase::Ready);
  ASSERT_TRUE(pump_until([&] { return report("status_event") != nullptr; }));
  EXPECT_EQ((*report("status_event"))["phase"], "ready");
  std::thread sender([&] {
    for (int i = 1; i <= 40; ++i) (void)shell->emit("seq", std::to_string(i));
    (void)shell->emit("seq", "\"end\"");
  });
  ASSERT_TRUE(pump_until([&] { return report("seq") != nullptr; }));
  sender.join();
  Json want = Json::array();
  for (int i = 1; i <= 40; ++i) want.push_back(i);
  want.push_back("end");
  EXPECT_EQ(*report("seq"), want);

  // Navigation elsewhere and new windows are refused; the page stays ours.
  EXPECT_EQ(report("microphone")->get<std::string>().rfind("refused", 0), 0u) << *report("microphone");
  const std::string elsewhere = fmt::format("http://127.0.0.1:{}/", listener.port);
  (void)shell->emit("open", json::dump(Json(elsewhere)));
  (void)shell->emit("navigate", json::dump(Json(elsewhere)));
  ASSERT_TRUE(pump_until([&] { return logged("ravlen: window: refused navigation to " + elsewhere); }));
  (void)shell->emit("ping", "null");
  ASSERT_TRUE(pump_until([&] { return report("pong") && report("window_open"); }));
  EXPECT_EQ(report("pong")->get<std::string>().rfind("ravlen://app/", 0), 0u) << *report("pong");
  EXPECT_EQ(*report("window_open"), "refused");
  EXPECT_FALSE(listener.got_connection());

  // The tray item is registered with the host and its menu lists our items.
  ASSERT_TRUE(pump_until([&] { return watcher_output().find("registered ") != std::string::npos; }));
  std::string out = watcher_output();
  std::string item = out.substr(out.find("registered ") + 11);
  item = item.substr(0, item.find('\n'));
  const std::string bus_name = item.substr(0, item.find('/'));
  const std::string item_path = item.substr(item.find('/'));
  std::map<std::string, int32_t> ids;
  std::string menu_path;
  auto labels = off_main([&] {
    BusClient client(session->bus_address());
    std::vector<std::pair<std::string, bool>> found;
    GVariant* menu = client.property(bus_name, item_path, "org.kde.StatusNotifierItem", "Menu");
    if (!menu) return found;
    menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    GVariant* layout = client.call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!layout) return found;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    collect_labels(root, found, ids);
    g_variant_unref(root);
    g_variant_unref(layout);
    return found;
  });
  const std::string ready = strings::fill(strings::t(UiLang::En, "tray_ready"), "key",
                                          hotkey::Hotkey::default_binding().label(UiLang::En));
  std::vector<std::pair<std::string, bool>> want_menu = {
      {ready, false},
      {"---", true},
      {"Open Amber Pelican", true},
      {"Report a problem…", true},
      {"Send an error report", true},
      {"Quit Amber Pelican", true},
  };
  EXPECT_EQ(labels, want_menu);

  // The user closes the window; "Open Amber Pelican" in the tray builds a new one.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
  g_list_free(toplevels);
  ASSERT_TRUE(pump_until([&] { return !shell->window_exists("main"); }));
  reports.clear();
  ASSERT_TRUE(ids.count("Open Amber Pelican"));
  off_main([&] {
    BusClient client(session->bus_address());
    GVariant* r = client.call(bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", ids["Open Amber Pelican"], "clicked", g_variant_new_int32(0), 0u),
                              nullptr);
    if (r) g_variant_unref(r);
    return 0;
  });
  ASSERT_TRUE(pump_until([&] { return report("get_status") != nullptr; }));
  EXPECT_EQ((*report("get_status"))["phase"], "ready");
  EXPECT_TRUE(shell->window_exists("main"));

  // A screenshot of the window for people to look at.
  auto rect = shell->outer_rect("main");
  ASSERT_TRUE(rect);
  pump_until([] { return false; }, 1s);  // let the last frame land
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect->x, rect->y, rect->width,
                                               rect->height);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, RAVLEN_SCREENSHOT, "png", nullptr, nullptr));
  g_object_unref(shot);
}

}  // namespace
}  // namespace ravlen
