/*
 * Checks how the main window is made, placed and made again after it was closed or could not be
 * built, all against the shell double. show_window may start a creation on another thread, so each
 * test waits for that to end before it looks at the window. place_window works on a window that
 * already exists and is called directly, with positions set by hand. The double's counters and the
 * log show whether a window was built, raised or moved.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/page_host.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"

namespace ravlen {
namespace {

using platform::Rect;

class WindowTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  void wait_for_creation() {
    while (main::window_creation_running()) std::this_thread::yield();
  }
  std::shared_ptr<Shared> shared = make_shared_state();
};

TEST_F(WindowTest, ShowBuildsOnceThenPlaces) {
  main::show_window(*shared, "main");
  main::show_window(*shared, "main");  // while the first creation runs, or after it: one window
  wait_for_creation();
  main::show_window(*shared, "main");
  EXPECT_EQ(shell.windows_built, 1);
  auto w = shell.window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Amber Pelican");
  EXPECT_EQ(w->options.path, "index.html");
  EXPECT_EQ(w->options.width, 480);
  EXPECT_EQ(w->options.height, 720);
  EXPECT_TRUE(w->options.centered);
  EXPECT_TRUE(w->visible);
  // At least once and not exactly once, because how often the early calls raise the window depends
  // on how far the creation had come.
  EXPECT_GE(w->raised, 1);
  EXPECT_EQ(log_count("ravlen: window main built"), 1u);
}

TEST_F(WindowTest, ClosedWindowIsBuiltAnewInTheCurrentLanguage) {
  main::show_window(*shared, "main");
  wait_for_creation();
  shell.close_window("main");
  // The language changes while no window exists, so the new title can only come from the second
  // build.
  shared->settings.lock()->ui_lang = UiLang::Ru;
  main::show_window(*shared, "main");
  wait_for_creation();
  EXPECT_EQ(shell.windows_built, 2);
  EXPECT_EQ(shell.window("main")->title, strings::t(UiLang::Ru, "title_main"));
}

TEST_F(WindowTest, ClosingTheWindowTellsThePageHost) {
  AppContext context = main::build_app_context(assets::app_assets());
  std::vector<std::string> closed;
  // The last argument is called with the label of a window that has closed; the one before it
  // takes anything and does nothing.
  main::attach_page(shell, context, [](auto&&...) {}, [&](const std::string& label) { closed.push_back(label); });
  main::show_window(*shared, "main");
  wait_for_creation();
  shell.close_window("other");  // no such window
  EXPECT_TRUE(closed.empty());
  shell.close_window("main");
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
}

TEST_F(WindowTest, PlacementRules) {
  struct Case {
    Rect rect;
    bool minimized;
    bool moved;
  };
  // The centre decides, not the edges: 1600 + 480 / 2 = 1840 is still on a monitor, while -300 +
  // 240 = -60 is not.
  const Case cases[] = {
      {{5000, 5000, 480, 720}, false, true},   // its monitor was unplugged
      {{1600, 100, 480, 720}, false, false},   // hangs over an edge, centre still on screen
      {{100, 100, 480, 720}, true, false},     // minimised: restored
      {{-300, 100, 480, 720}, false, true},    // centre left of every monitor
  };
  for (const Case& c : cases) {
    // Emptied for each row, or the "centred" line of the first row would count for the later ones.
    applog::clear_for_tests();
    testing::FakeShell::FakeWindow w;
    w.rect = c.rect;
    w.minimized = c.minimized;
    shell.set_window("main", w);
    main::place_window("main");
    auto now = shell.window("main");
    EXPECT_EQ(now->rect != c.rect, c.moved);
    EXPECT_EQ(logged("ravlen: window was off screen, centred"), c.moved);
    EXPECT_FALSE(now->minimized);
    EXPECT_TRUE(now->visible);
    EXPECT_EQ(now->raised, 1);
  }
  // An empty monitor list changes nothing.
  shell.monitor_list.clear();
  // The same position that is moved in the first row stays here, since without a monitor there is
  // nowhere to centre it.
  testing::FakeShell::FakeWindow off;
  off.rect = {5000, 5000, 480, 720};
  shell.set_window("main", off);
  main::place_window("main");
  EXPECT_EQ(shell.window("main")->rect, off.rect);
}

TEST_F(WindowTest, BuildFailureIsLoggedAndALaterShowTriesAgain) {
  shell.build_fails = true;
  main::show_window(*shared, "main");
  wait_for_creation();
  EXPECT_TRUE(logged("ravlen: window main: the window could not be made"));
  // A failed build leaves no half-made entry behind, which is why the next show starts a creation
  // and does not try to place a window.
  EXPECT_FALSE(shell.window("main"));
  shell.build_fails = false;
  main::show_window(*shared, "main");
  wait_for_creation();
  EXPECT_TRUE(shell.window("main"));
}

}  // namespace
}  // namespace ravlen
