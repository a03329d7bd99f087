// The dictation key on a real X server: the hook (XRecord and the key grab),
// raw input (XInput2) and the key state (XQueryKeymap), with keys sent
// through XTest to a focused GTK entry. Xvfb and the session bus are started
// and stopped by the test.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "daemons.h"
#include "entry_window.h"
#include "dictation/hotkey/hook.h"
#include "dictation/hotkey/records.h"
#include "test_support.h"
#include "x11_key_services.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "xlib.h"
// clang-format on
// Xlib's None would rewrite HotkeyStatus::Kind::None.
#undef None

namespace ravlen::hotkey {
namespace {

using namespace std::chrono_literals;

// X11 keycodes of the keys the tests press (evdev code + 8).
constexpr unsigned kShiftL = 50;
constexpr unsigned kRightAlt = 108;
constexpr unsigned kEscape = 9;
constexpr unsigned kNumLock = 77;
constexpr unsigned kA = 38, kB = 56, kC = 54, kD = 40;

// The limit only ends a hung test: a busy sanitizer build can take many
// seconds to pass a key through the X server and both readers.
template <typename F>
bool eventually(F f) {
  return testing::eventually(f, 60s);
}

struct Notices {
  std::mutex mutex;
  std::vector<HotkeyEvent> events;
  HotkeyCallback callback() {
    return [this](const HotkeyNotice& n) {
      std::lock_guard l(mutex);
      if (auto* e = std::get_if<HotkeyNotice::Event>(&n.value)) events.push_back(e->event);
    };
  }
  std::vector<HotkeyEvent> take() {
    std::lock_guard l(mutex);
    return std::exchange(events, {});
  }
  bool has(HotkeyEvent e) {
    std::lock_guard l(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

class HotkeyDesktop : public ::testing::Test {
 protected:
  void start_desktop(std::vector<std::string> xvfb_args = {}) {
    auto started = testing::DesktopSession::start(std::move(xvfb_args));
    ASSERT_TRUE(started.ok()) << started.error().text();
    session_ = std::move(*started);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    stop();
    if (display_) XCloseDisplay(display_);
  }

  // One key event at a person's pace: the hook reads the keys on its own
  // connection and asks which modifiers are still down when a key arrives.
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(20ms);
  }
  void tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
  }
  // Taps left Shift (no event, no typing) until the hook and raw input have
  // both seen a key: from then on neither misses one. The pauses let the
  // watchdog set the hook again should it have started deaf.
  void wait_until_listening() {
    auto listening = [] { return records().raw_tick.load() != 0 && records().key_events.load() > 0; };
    for (int i = 0; i < 60 && !listening(); ++i) {
      tap(kShiftL);
      if (!listening()) std::this_thread::sleep_for(i < 5 ? 50ms : 700ms);
    }
    ASSERT_TRUE(listening()) << "raw tick " << records().raw_tick.load() << ", hook key events "
                             << records().key_events.load();
    notices.take();
  }

  // Declared first, so the X server outlives every connection below.
  std::unique_ptr<testing::DesktopSession> session_;
  Display* display_ = nullptr;
  testing::X11KeyServices services;
  Notices notices;
};

TEST_F(HotkeyDesktop, DictationKeyPressAndReleaseReachTheCallbackOnce) {
  start_desktop();
  auto state = start(Hotkey::default_binding(), notices.callback());
  wait_until_listening();

  // The hook and raw input both see each key; the handler gets it once.
  key(kRightAlt, true);
  key(kRightAlt, false);
  tap(kEscape);
  ASSERT_TRUE(eventually([&] { return notices.has(HotkeyEvent::Esc); }));
  std::this_thread::sleep_for(200ms);  // time for a repeat from raw input to show
  EXPECT_EQ(notices.take(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released, HotkeyEvent::Esc}));
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::None);
}

TEST_F(HotkeyDesktop, GrabbedCombinationDoesNotReachTheFocusedEntry) {
  start_desktop();
  testing::EntryWindow window;
  ASSERT_TRUE(window.start().ok());
  ASSERT_EQ(window.ask("focus plain"), "focused plain");
  auto state = start(Hotkey{Key::KeyD, kShift}, notices.callback());
  wait_until_listening();

  auto shift_d = [&] {
    key(kShiftL, true);
    tap(kD);
    key(kShiftL, false);
  };
  tap(kA);
  shift_d();
  tap(kB);
  EXPECT_EQ(window.wait_for_text("plain", "ab"), "ab");
  // The entry and the hook get the keys on connections of their own.
  ASSERT_TRUE(eventually([&] { return notices.has(HotkeyEvent::Released); }));
  EXPECT_EQ(notices.take(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));

  // With Num Lock on, the combination is still taken; D alone still types.
  tap(kNumLock);
  shift_d();
  tap(kD);
  tap(kNumLock);
  EXPECT_EQ(window.wait_for_text("plain", "abd"), "abd");
  ASSERT_TRUE(eventually([&] { return notices.has(HotkeyEvent::Released); }));
  EXPECT_EQ(notices.take(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));

  // A lone modifier is given back: the entry sees Shift+D as "D" again.
  set_binding(*state, Hotkey{Key::ShiftLeft, 0});
  shift_d();
  tap(kC);
  EXPECT_EQ(window.wait_for_text("plain", "abdDc"), "abdDc");
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::None);
}

TEST_F(HotkeyDesktop, CombinationHeldByAnotherProgramIsReported) {
  start_desktop();
  // Another client holds Shift+D.
  XGrabKey(display_, kD, ShiftMask, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);

  auto state = start(Hotkey{Key::KeyD, kShift}, notices.callback());
  ASSERT_TRUE(eventually([&] { return status(*state).kind == HotkeyStatus::Kind::Failed; }));
  EXPECT_EQ(status(*state).reason, "grab_taken");

  // The key is still watched: dictation works, only the key is not taken.
  wait_until_listening();
  key(kShiftL, true);
  tap(kD);
  key(kShiftL, false);
  ASSERT_TRUE(eventually([&] { return notices.has(HotkeyEvent::Released); }));
  EXPECT_EQ(notices.take(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));

  // Once the other program lets go, a new binding takes the key and the
  // problem is gone.
  XUngrabKey(display_, kD, ShiftMask, DefaultRootWindow(display_));
  XSync(display_, False);
  set_binding(*state, Hotkey{Key::KeyD, kShift});
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::None);
}

// (Xvfb started without RECORD has no XTEST either, so no key is sent here.)
TEST_F(HotkeyDesktop, ServerWithoutRecordGivesNoRecord) {
  start_desktop({"-extension", "RECORD"});
  auto state = start(Hotkey::default_binding(), notices.callback());
  ASSERT_TRUE(eventually([&] { return status(*state).kind == HotkeyStatus::Kind::Failed; }));
  EXPECT_EQ(status(*state).reason, "no_record");
}

TEST_F(HotkeyDesktop, NoDisplayGivesNoDisplay) {
  testing::ScopedEnv env;
  env.unset("DISPLAY");
  auto state = start(Hotkey::default_binding(), notices.callback());
  ASSERT_TRUE(eventually([&] { return status(*state).kind == HotkeyStatus::Kind::Failed; }));
  EXPECT_EQ(status(*state).reason, "no_display");
}

}  // namespace
}  // namespace ravlen::hotkey
