// The program's real page in the GTK shell under Xvfb, with a stand-in for the
// program's commands: the page script runs under the page's security policy,
// follows the host's events, fetches the Cyrillic font only for a Russian
// page, follows GTK's dark preference, and leaves no error or refusal in the
// web process's console; closing the window tells the page host.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "ravlen/files.h"
#include "ravlen/platform/shell.h"
#include "shell/app_context.h"
#include "shell/desktop_shell_fixture.h"
#include "shell/page_host.h"
#include "shell/shared.h"
#include "shell/status_snapshot.h"
#include "shell/window.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Sends standard output and error, which the web process inherits when it
// starts (its console messages go there), to a file.
class OutputToFile {
 public:
  explicit OutputToFile(const std::filesystem::path& file) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int i = 0; i < 2; ++i) {
      saved_[i] = ::dup(kFds[i]);
      ::dup2(fd, kFds[i]);
    }
    ::close(fd);
  }
  ~OutputToFile() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      ::dup2(saved_[i], kFds[i]);
      ::close(saved_[i]);
    }
  }

 private:
  static constexpr int kFds[2] = {STDOUT_FILENO, STDERR_FILENO};
  int saved_[2] = {-1, -1};
};

class PageDesktopTest : public testing::DesktopShellTest {
 protected:
  void SetUp() override {
    DesktopShellTest::SetUp();
    if (HasFatalFailure()) return;
    console_file = dir.path() / "console.out";
    console = std::make_unique<OutputToFile>(console_file);
  }
  void TearDown() override {
    shell_slot.reset();
    shell.reset();
    console.reset();
    // What the test and the web process wrote meanwhile, failures included.
    if (HasFailure()) std::fprintf(stderr, "%s\n", console_output().c_str());
    DesktopShellTest::TearDown();
  }

  // What went to standard output and error since SetUp.
  std::string console_output() {
    auto text = files::read_file(console_file, 1 << 24);
    return text ? *text : std::string();
  }
  size_t count(const std::string& name) { return std::count(commands.begin(), commands.end(), name); }
  bool requested(const std::string& path) { return std::find(requests.begin(), requests.end(), path) != requests.end(); }

  // The colour of the window's page just inside its top left corner.
  std::optional<Rgb> page_corner_colour(const char* save_as = nullptr) {
    auto rect = shell->outer_rect("main");
    if (!rect) return std::nullopt;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect->x, rect->y, rect->width,
                                                 rect->height);
    if (!shot) return std::nullopt;
    if (save_as) gdk_pixbuf_save(shot, save_as, "png", nullptr, nullptr);
    const guchar* px = gdk_pixbuf_get_pixels(shot) + 8 * gdk_pixbuf_get_rowstride(shot) +
                       8 * gdk_pixbuf_get_n_channels(shot);
    Rgb c{px[0], px[1], px[2]};
    g_object_unref(shot);
    return c;
  }

  std::filesystem::path console_file;
  std::unique_ptr<OutputToFile> console;
  std::vector<std::string> commands;  // names of the page's commands, in arrival order
  std::vector<std::string> requests;  // paths the web view asked for
};

TEST_F(PageDesktopTest, RealPageUnderThePolicy) {
  make_shell();
  auto shared = std::make_shared<Shared>(Settings{});
  shared->settings.lock()->ui_lang = UiLang::En;
  std::string status = shared->status_snapshot().serialize();
  std::vector<std::string> closed;

  const AppContext context = main::build_app_context(assets::app_assets());
  main::attach_page(
      *shell, context,
      [&](const std::string& label, const std::string& name, const std::string&, platform::InvokeReplyPtr reply) {
        EXPECT_EQ(label, "main");
        commands.push_back(name);
        if (name == "get_status") {
          reply->resolve(status);
        } else if (name == "history_list") {
          reply->resolve(R"([{"id":"a1","started_at":1741786000,"duration_s":2.5,"status":"ok",)"
                         R"("text":"Hello","error":null}])");
        } else {
          reply->resolve("null");
        }
      },
      [&](const std::string& label) { closed.push_back(label); });
  shell->set_asset_handler([&](std::string_view path) {
    requests.emplace_back(path);
    return main::asset_reply(*context.assets, path);
  });

  main::show_window(*shared, "main");
  // The script ran (its hash is the policy's one script source): it listened,
  // then asked for the state and the list.
  ASSERT_TRUE(pump_until([&] { return count("get_status") == 1 && count("history_list") == 1; }))
      << console_output();
  EXPECT_EQ(commands[0], "get_status");
  // An emitted "history" makes the page load the list again.
  ASSERT_TRUE(shell->emit("history", "null").ok());
  ASSERT_TRUE(pump_until([&] { return count("history_list") == 2; }));

  // English: the paper background and the Latin font only.
  ASSERT_TRUE(pump_until([&] { return requested("/fonts/golos-latin.woff2"); }));
  const Rgb paper{0xf4, 0xf1, 0xea};
  EXPECT_TRUE(pump_until([&] { return page_corner_colour() == paper; }, 20s)) << page_corner_colour().value_or(Rgb{});
  pump_until([] { return false; }, 1s);  // time for any further font request
  EXPECT_FALSE(requested("/fonts/golos-cyrillic.woff2"));
  page_corner_colour(RAVLEN_PAGE_SCREENSHOT_EN);

  // Russian: the Cyrillic file comes with the first Russian snapshot.
  shared->settings.lock()->ui_lang = UiLang::Ru;
  status = shared->status_snapshot().serialize();
  ASSERT_TRUE(shell->emit("status", status).ok());
  EXPECT_TRUE(pump_until([&] { return requested("/fonts/golos-cyrillic.woff2"); }));

  // GTK's dark preference reaches the page without a reload.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  const Rgb dark{0x16, 0x15, 0x12};
  EXPECT_TRUE(pump_until([&] { return page_corner_colour() == dark; }, 20s)) << page_corner_colour().value_or(Rgb{});
  page_corner_colour(RAVLEN_PAGE_SCREENSHOT_RU_DARK);
  EXPECT_EQ(count("get_status"), 1u);

  // Every page request was served; the console holds no error and no refusal.
  for (const char* path : {"/", "/style.css", "/app.js"})
    EXPECT_TRUE(requested(path) || (std::string(path) == "/" && requested("/index.html"))) << path;
  std::string out = console_output();
  EXPECT_NE(out.find("ravlen: window main built"), std::string::npos) << "the output was captured";
  for (const char* bad : {"CONSOLE ERROR", "CONSOLE SECURITY", "Refused", "refused", "Uncaught"})
    EXPECT_EQ(out.find(bad), std::string::npos) << bad;

  // Closing the window destroys its page and tells the page host.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
  g_list_free(toplevels);
  ASSERT_TRUE(pump_until([&] { return !closed.empty(); }));
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  EXPECT_FALSE(shell->window_exists("main"));
}

}  // namespace
}  // namespace ravlen
