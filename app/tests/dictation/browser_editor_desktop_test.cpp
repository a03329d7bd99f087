// The password probe against a real browser: Chromium on the test's X server
// with its accessibility tree on the test's bus, asked through the
// accessibility helper. A web page's rich-text editor (a contenteditable
// element) is an edit field, not the page: the probe answers at once instead
// of looking again for the 300 ms that a page still taking the focus gets.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "atspi_focus.h"
#include "daemons.h"
#include "dictation/focus_probe.h"
#include "dictation/step_clock.h"
#include "test_support.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page of browser_editors.mjs in Chromium, driven over its standard input.
class BrowserPage {
 public:
  explicit BrowserPage(const fs::path& folder) : launcher_(folder / "browser-editors") {
    std::ofstream(launcher_) << "#!/bin/sh\n"
                                "export RAVLEN_PLAYWRIGHT='" RAVLEN_PLAYWRIGHT "' RAVLEN_CHROMIUM='" RAVLEN_CHROMIUM "'\n"
                                "exec '" RAVLEN_NODE "' '" RAVLEN_BROWSER_EDITORS "'\n";
    fs::permissions(launcher_, fs::perms::owner_all);
  }
  ~BrowserPage() {
    // The browser closes before the display it shows on goes away.
    if (process_.running()) (void)process_.ask("quit", 30s);
  }
  // Chromium's first start on a busy machine can take a while.
  Status start() { return process_.start(120s); }
  std::string ask(const std::string& request) {
    auto answer = process_.ask(request, 30s);
    return answer ? *answer : "error: " + answer.error().text();
  }

 private:
  fs::path launcher_;
  platform::os::HelperProcess process_{launcher_};
};

TEST(BrowserEditorDesktop, EditFieldsAreAnsweredWithoutLookingAgain) {
  testing::TempDir dir;
  auto desktop = testing::DesktopSession::start();
  ASSERT_TRUE(desktop.ok()) << desktop.error().text();
  BrowserPage page(dir.path());
  Status started = page.start();
  ASSERT_TRUE(started.ok()) << started.error().text();

  platform::os::AtspiFocus focus(RAVLEN_A11Y_HELPER);
  // The helper's start is bounded in time; a busy machine may need a second try.
  auto session = focus.connect();
  for (int i = 0; i < 5 && !session.ok(); ++i) session = focus.connect();
  ASSERT_TRUE(session.ok()) << session.error().text();

  // The editor first: before it the page's document has the focus, which is
  // no edit field.
  struct Case {
    const char* id;
    bool password;
    main::PasswordAnswer answer;
  };
  const Case cases[] = {
      {"editor", false, main::PasswordAnswer::No},
      {"password", true, main::PasswordAnswer::Yes},
      {"textarea", false, main::PasswordAnswer::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(page.ask(std::string("focus ") + c.id), std::string("focused ") + c.id);
    // The bus learns of the focus move on its own schedule.
    Result<platform::FocusedElement> element = Error("not asked");
    for (int i = 0; i < 250; ++i) {
      element = (*session)->focused_element();
      if (element.ok() && element->toolkit == "Chromium" && element->edit && element->password == c.password) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(element.ok()) << element.error().text();
    EXPECT_EQ(element->toolkit, "Chromium");
    EXPECT_TRUE(element->edit);
    EXPECT_EQ(element->password, c.password);

    // An answer that ran out of time (a busy machine) is asked for again.
    testing::StepClock clk;
    ScopedClock use(clk);
    main::PasswordAnswer answer = main::PasswordAnswer::Undecided;
    for (int i = 0; i < 5 && answer == main::PasswordAnswer::Undecided; ++i) {
      clk.take_sleeps();
      answer = main::probe_focused_element(session->get(), clk.now());
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(clk.take_sleeps(), std::vector<long>{});
  }
}

}  // namespace
}  // namespace ravlen
