// The program's real page in the GTK shell under Xvfb, with a stand-in for the
// program's commands: the page script runs under the page's security policy,
// follows the host's events, fetches the Cyrillic font only for a Russian
// page, follows GTK's dark preference, draws its check boxes and selects in
// its own colours in both palettes, and leaves no error or refusal in the web
// process's console; closing the window tells the page host.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "ravlen/files.h"
#include "ravlen/json.h"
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

// WCAG's relative luminance and contrast ratio (1 to 21).
double luminance(const Rgb& c) {
  auto linear = [](int v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A picture of the screen, read by pixel.
class Shot {
 public:
  explicit Shot(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  ~Shot() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  bool ok() const { return pixbuf_ != nullptr; }
  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  int height() const { return gdk_pixbuf_get_height(pixbuf_); }
  Rgb at(int x, int y) const {
    x = std::clamp(x, 0, width() - 1);
    y = std::clamp(y, 0, height() - 1);
    const guchar* px =
        gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) + x * gdk_pixbuf_get_n_channels(pixbuf_);
    return {px[0], px[1], px[2]};
  }
  void save(const char* file) const { gdk_pixbuf_save(pixbuf_, file, "png", nullptr, nullptr); }

 private:
  GdkPixbuf* pixbuf_;
};

// A control's box in the shot's pixels.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The pixel of the range [from, to) that differs most from `against`, and
// that contrast: where a line of the control is drawn, whatever the
// rounding of its position.
struct Found {
  Rgb colour;
  double ratio = 1;
};
template <typename PixelAt>
Found most_distinct(int from, int to, const Rgb& against, PixelAt pixel_at) {
  Found best{against, 1};
  for (int i = from; i < to; ++i) {
    Rgb c = pixel_at(i);
    if (double r = contrast(c, against); r > best.ratio) best = {c, r};
  }
  return best;
}

// Stands a check box out from the page? Its four edges, found across each
// edge's middle, each against the page just outside it; for a ticked box
// also the tick against the box's fill.
void expect_check_box_stands_out(const Shot& shot, const Box& b, bool ticked, const std::string& what) {
  SCOPED_TRACE(what);
  const int mx = b.x + b.w / 2, my = b.y + b.h / 2;
  struct Edge {
    const char* name;
    Rgb page;
    Found line;
  };
  const Edge edges[] = {
      {"left", shot.at(b.x - 4, my), most_distinct(b.x - 1, b.x + 3, shot.at(b.x - 4, my), [&](int x) { return shot.at(x, my); })},
      {"right", shot.at(b.x + b.w + 3, my),
       most_distinct(b.x + b.w - 3, b.x + b.w + 1, shot.at(b.x + b.w + 3, my), [&](int x) { return shot.at(x, my); })},
      {"top", shot.at(mx, b.y - 4), most_distinct(b.y - 1, b.y + 3, shot.at(mx, b.y - 4), [&](int y) { return shot.at(mx, y); })},
      {"bottom", shot.at(mx, b.y + b.h + 3),
       most_distinct(b.y + b.h - 3, b.y + b.h + 1, shot.at(mx, b.y + b.h + 3), [&](int y) { return shot.at(mx, y); })},
  };
  for (const Edge& e : edges)
    EXPECT_GE(e.line.ratio, 3.0) << e.name << " edge " << e.line.colour << " on the page's " << e.page;
  if (!ticked) return;
  // The fill just inside the top left corner's border; the tick is the
  // pixel of the inner box most distinct from it.
  const Rgb fill = shot.at(b.x + 3, b.y + 3);
  Found tick{fill, 1};
  for (int y = b.y + 3; y < b.y + b.h - 3; ++y) {
    Found row = most_distinct(b.x + 3, b.x + b.w - 3, fill, [&](int x) { return shot.at(x, y); });
    if (row.ratio > tick.ratio) tick = row;
  }
  EXPECT_GE(contrast(fill, edges[0].page), 3.0) << "fill " << fill << " on the page's " << edges[0].page;
  EXPECT_GE(tick.ratio, 3.0) << "tick " << tick.colour << " on the fill " << fill;
}

// Is a select's text readable on the select's own background? The text is
// the pixel of the select's inner box, left of the arrow's 30 px, most
// distinct from that background.
void expect_select_readable(const Shot& shot, const Box& b) {
  SCOPED_TRACE("select");
  const Rgb background = shot.at(b.x + 4, b.y + b.h / 2);
  Found text{background, 1};
  for (int y = b.y + 4; y < b.y + b.h - 4; ++y) {
    Found row = most_distinct(b.x + 4, b.x + b.w - 30, background, [&](int x) { return shot.at(x, y); });
    if (row.ratio > text.ratio) text = row;
  }
  EXPECT_GE(text.ratio, 4.5) << "text " << text.colour << " on " << background;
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

  // A picture of the main window as it is on the screen.
  std::unique_ptr<Shot> window_shot() {
    auto rect = shell->outer_rect("main");
    if (!rect) return nullptr;
    auto shot = std::make_unique<Shot>(
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect->x, rect->y, rect->width, rect->height));
    return shot->ok() ? std::move(shot) : nullptr;
  }

  // The colour of the window's page just inside its top left corner.
  std::optional<Rgb> page_corner_colour(const char* save_as = nullptr) {
    auto shot = window_shot();
    if (!shot) return std::nullopt;
    if (save_as) shot->save(save_as);
    return shot->at(8, 8);
  }

  // The page as served, with the probe's script after the page's own (the
  // policy lets scripts of the page's origin run).
  platform::AssetReply serve(const AppContext& context, std::string_view path) {
    requests.emplace_back(path);
    if (path == "/probe.js") return {200, "text/javascript", {}, kProbeScript};
    platform::AssetReply reply = main::asset_reply(*context.assets, path);
    if (reply.content_type.starts_with("text/html")) {
      size_t end = reply.body.rfind("</body>");
      if (end != std::string::npos) reply.body.insert(end, "<script src=\"probe.js\"></script>\n");
    }
    return reply;
  }

  // Asks the probe to bring the check boxes and a select into view, and
  // returns their boxes in the window's pixels once the page is drawn so.
  std::optional<std::map<std::string, Box>> probe_controls() {
    probe_reply.clear();
    if (!shell->emit("probe", "null").ok()) return std::nullopt;
    if (!pump_until([&] { return !probe_reply.empty(); })) return std::nullopt;
    auto reply = json::parse_strict(probe_reply);
    auto rect = shell->outer_rect("main");
    if (!reply.ok() || !rect) return std::nullopt;
    const double scale = (*reply)["scale"].get<double>();
    // The page fills the window: the page's pixels are the window's.
    EXPECT_EQ(rect->width, std::lround((*reply)["width"].get<double>() * scale));
    EXPECT_EQ(rect->height, std::lround((*reply)["height"].get<double>() * scale));
    std::map<std::string, Box> boxes;
    for (const auto& [id, b] : (*reply)["boxes"].items()) {
      auto px = [&](int i) { return static_cast<int>(std::lround(b[i].get<double>() * scale)); };
      boxes[id] = {px(0), px(1), px(2), px(3)};
    }
    // Drawn once the ticked box's edge is on the screen where it was reported.
    const Box& ticked = boxes["diag-auto"];
    if (!pump_until([&] {
          auto shot = window_shot();
          return shot && shot->at(ticked.x + 1, ticked.y + ticked.h / 2) != shot->at(ticked.x - 4, ticked.y + ticked.h / 2);
        }))
      return std::nullopt;
    return boxes;
  }

  // Checks the controls the probe found, in the palette shown, and keeps the picture.
  void expect_controls_stand_out(const std::string& palette, const char* save_as) {
    SCOPED_TRACE(palette);
    auto boxes = probe_controls();
    ASSERT_TRUE(boxes) << console_output();
    auto shot = window_shot();
    ASSERT_TRUE(shot);
    if (save_as) shot->save(save_as);
    expect_check_box_stands_out(*shot, (*boxes)["diag-auto"], true, "ticked check box");
    expect_check_box_stands_out(*shot, (*boxes)["autostart"], false, "unticked check box");
    expect_select_readable(*shot, (*boxes)["sound-set"]);
  }

  static constexpr const char* kProbeScript = R"JS((function () {
  'use strict';
  window.ravlen.listen('probe', function () {
    document.getElementById('autostart').scrollIntoView({ block: 'center' });
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        const boxes = {};
        for (const id of ['diag-auto', 'autostart', 'sound-set']) {
          const r = document.getElementById(id).getBoundingClientRect();
          boxes[id] = [r.left, r.top, r.width, r.height];
        }
        window.ravlen.invoke('probe_boxes', {
          scale: window.devicePixelRatio, width: window.innerWidth, height: window.innerHeight, boxes: boxes,
        });
      });
    });
  });
})();
)JS";

  std::string probe_reply;  // the arguments of the probe's last report

  std::filesystem::path console_file;
  std::unique_ptr<OutputToFile> console;
  std::vector<std::string> commands;  // names of the page's commands, in arrival order
  std::vector<std::string> requests;  // paths the web view asked for
};

TEST_F(PageDesktopTest, RealPageUnderThePolicy) {
  make_shell();
  auto shared = std::make_shared<Shared>(Settings{});
  shared->settings.lock()->ui_lang = UiLang::En;
  // One check box ticked (crash reports), one not (start at login).
  shared->settings.lock()->diag_auto = true;
  shared->settings.lock()->autostart = false;
  std::string status = shared->status_snapshot().serialize();
  std::vector<std::string> closed;

  const AppContext context = main::build_app_context(assets::app_assets());
  main::attach_page(
      *shell, context,
      [&](const std::string& label, const std::string& name, const std::string& args, platform::InvokeReplyPtr reply) {
        EXPECT_EQ(label, "main");
        commands.push_back(name);
        if (name == "get_status") {
          reply->resolve(status);
        } else if (name == "probe_boxes") {
          probe_reply = args;
          reply->resolve("null");
        } else if (name == "history_list") {
          reply->resolve(R"([{"id":"a1","started_at":1741786000,"duration_s":2.5,"status":"ok",)"
                         R"("text":"Hello","error":null}])");
        } else {
          reply->resolve("null");
        }
      },
      [&](const std::string& label) { closed.push_back(label); });
  shell->set_asset_handler([&](std::string_view path) { return serve(context, path); });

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
  expect_controls_stand_out("light", nullptr);

  // Russian: the Cyrillic file comes with the first Russian snapshot.
  shared->settings.lock()->ui_lang = UiLang::Ru;
  status = shared->status_snapshot().serialize();
  ASSERT_TRUE(shell->emit("status", status).ok());
  EXPECT_TRUE(pump_until([&] { return requested("/fonts/golos-cyrillic.woff2"); }));

  // GTK's dark preference reaches the page without a reload.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  const Rgb dark{0x16, 0x15, 0x12};
  EXPECT_TRUE(pump_until([&] { return page_corner_colour() == dark; }, 20s)) << page_corner_colour().value_or(Rgb{});
  // The desktop theme's dark check box vanished on the dark paper.
  expect_controls_stand_out("dark", RAVLEN_PAGE_SCREENSHOT_RU_DARK);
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
