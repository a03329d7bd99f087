// The hook watchdog and the raw-input de-duplication as pure rules, the
// status, and the module's threads on doubles of the hook and
// the raw key source, driven by a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_key_hook.h"
#include "fake_key_state.h"
#include "dictation/hotkey/hook.h"
#include "dictation/hotkey/rawinput.h"
#include "dictation/hotkey/records.h"
#include "dictation/hotkey/watch.h"
#include "dictation/paste_flags.h"
#include "dictation/step_clock.h"

namespace ravlen::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::HookEvent;

// ---- the watchdog's rule --------------------------------------------------

struct WatchCase {
  std::string name;
  WatchInputs in;
  bool install;
};

TEST(HookWatch, DecidesFromTheTicks) {
  const uint32_t t = 100'000;
  const std::vector<WatchCase> cases = {
      {"raw input has seen no key yet", {t, 0, 0, t + 5000, false}, false},
      {"hook silent 1.6 s before a raw key 0.6 s old", {t, 0, t + 1600, t + 2200, false}, true},
      {"raw key exactly 1.501 s after the hook", {t, 0, t + 1501, t + 2200, false}, true},
      {"raw key 1.5 s after the hook", {t, 0, t + 1500, t + 2200, false}, false},
      {"raw key only 0.499 s old", {t, 0, t + 1600, t + 2099, false}, false},
      {"our own window in front", {t, 0, t + 1600, t + 2200, true}, false},
      {"hook alive after the raw key", {t + 1700, 0, t + 1600, t + 2200, false}, false},
      {"ticks wrap around", {0xFFFF'FF00u, 0, 0x0000'0600u, 0x0000'0900u, false}, true},
      {"a hook still being installed", {t, 0, t + 1600, t + 2200, false, true}, false},
  };
  for (const WatchCase& c : cases) {
    WatchMemory memory;
    EXPECT_EQ(watch_pass(memory, c.in), c.install) << c.name;
  }
}

TEST(HookWatch, AtMostThreeInstallsInARowUntilTheHookReportsAKey) {
  WatchMemory memory;
  uint32_t hook = 10'000;
  uint32_t now = hook;
  int installs = 0;
  for (int pass = 0; pass < 6; ++pass) {
    now += 2000;  // a raw key 2 s after the hook's last sign of life, checked 1 s later
    WatchInputs in{hook, 0, now, now + 1000, false};
    if (watch_pass(memory, in)) {
      ++installs;
      hook = now + 1000;  // the install and the new hook thread's start set the tick
    }
  }
  EXPECT_EQ(installs, 3);

  // A new hook thread that starts and reports nothing moves the hook tick,
  // but only a key event opens a new series.
  hook += 1;
  now += 2000;
  EXPECT_FALSE(watch_pass(memory, {hook, 0, now, now + 1000, false}));
  now += 2000;
  EXPECT_TRUE(watch_pass(memory, {hook, 1, now, now + 1000, false}));
}

// ---- the raw-input de-duplication -------------------------------------------

TEST(RawInputDuplicates, SameKeyAndDirectionWithin100Ms) {
  struct Row {
    std::string name;
    HookKeyEvent hook;
    Key key;
    bool down;
    uint32_t now;
    bool duplicate;
  };
  const HookKeyEvent a_down{Key::KeyA, true, 5000};
  const std::vector<Row> rows = {
      {"same key at once", a_down, Key::KeyA, true, 5000, true},
      {"same key 100 ms later", a_down, Key::KeyA, true, 5100, true},
      {"same key 101 ms later", a_down, Key::KeyA, true, 5101, false},
      {"raw read its time just before the hook", a_down, Key::KeyA, true, 4998, true},
      {"the release", a_down, Key::KeyA, false, 5010, false},
      {"another key", a_down, Key::KeyB, true, 5010, false},
      {"Unknown with another code", {Key::unknown(300), true, 5000}, Key::unknown(301), true, 5000, false},
      {"Unknown with the same code", {Key::unknown(300), true, 5000}, Key::unknown(300), true, 5050, true},
      {"across the wrap", {Key::KeyA, true, 0xFFFF'FFF0u}, Key::KeyA, true, 0x20, true},
  };
  for (const Row& r : rows) {
    RecentHookEvents recent;
    note_hook_event(recent, r.hook);
    EXPECT_EQ(take_duplicate(recent, r.key, r.down, r.now), r.duplicate) << r.name;
  }
  RecentHookEvents none;
  EXPECT_FALSE(take_duplicate(none, Key::KeyA, true, 5000));
}

TEST(RawInputDuplicates, RawRecordsTrailingTheHookMatchOneEventEach) {
  RecentHookEvents recent;
  // The hook reported a tap of A, an auto-repeated press of D and a tap of B
  // before raw input caught up.
  for (auto [key, down, tick] : std::vector<std::tuple<Key, bool, uint32_t>>{{Key::KeyA, true, 1000},
                                                                             {Key::KeyA, false, 1010},
                                                                             {Key::KeyD, true, 1020},
                                                                             {Key::KeyD, true, 1050},
                                                                             {Key::KeyD, false, 1060},
                                                                             {Key::KeyB, true, 1070}}) {
    note_hook_event(recent, {key, down, tick});
  }
  EXPECT_TRUE(take_duplicate(recent, Key::KeyA, true, 1080));
  EXPECT_TRUE(take_duplicate(recent, Key::KeyA, false, 1080));
  EXPECT_TRUE(take_duplicate(recent, Key::KeyD, true, 1080));  // raw input has no auto-repeat
  EXPECT_TRUE(take_duplicate(recent, Key::KeyD, false, 1080));
  // A second raw release of A (raw input can repeat a release) is new.
  EXPECT_FALSE(take_duplicate(recent, Key::KeyA, false, 1080));
  // 100 ms on, the hook's unmatched events are gone.
  EXPECT_FALSE(take_duplicate(recent, Key::KeyB, true, 1171));
  EXPECT_TRUE(recent.empty());

  for (uint32_t i = 0; i < 100; ++i) note_hook_event(recent, {Key::KeyC, true, 2000 + i});
  EXPECT_EQ(recent.size(), kRecentHookEventsKept);
}

TEST(RawInputDuplicates, TicksFollowTheProcessClock) {
  FakeClock fake;
  ScopedClock scoped(fake);
  uint32_t before = tick_now();
  fake.advance(250ms);
  EXPECT_EQ(tick_now() - before, 250u);
}

// ---- status --------------------------------------------------

TEST(HotkeyProblem, ReasonCodesOfInstallFailures) {
  EXPECT_EQ(failure_reason_code(Error("x", "no_display")), "no_display");
  EXPECT_EQ(failure_reason_code(Error("outer", Error("x", "no_record"))), "no_record");
  EXPECT_EQ(failure_reason_code(Error("x", "hook_refused")), "hook_refused");
  EXPECT_EQ(failure_reason_code(Error("x", "grab_taken")), "grab_taken");
  EXPECT_EQ(failure_reason_code(Error("display broke", Error("EPIPE"))), "display broke: EPIPE");
}

struct Notices {
  std::mutex mutex;
  std::vector<HotkeyNotice> list;
  HotkeyCallback callback() {
    return [this](const HotkeyNotice& n) {
      std::lock_guard l(mutex);
      list.push_back(n);
    };
  }
  size_t status_changes() {
    std::lock_guard l(mutex);
    size_t n = 0;
    for (const auto& x : list) n += std::holds_alternative<HotkeyNotice::StatusChanged>(x.value);
    return n;
  }
  std::vector<HotkeyEvent> events() {
    std::lock_guard l(mutex);
    std::vector<HotkeyEvent> out;
    for (const auto& x : list) {
      if (auto* e = std::get_if<HotkeyNotice::Event>(&x.value)) out.push_back(e->event);
    }
    return out;
  }
};

TEST(HotkeyProblem, ElevatedFollowsTheWindowInFrontButFailedStays) {
  HotkeyState state(Hotkey::default_binding());
  Notices notices;
  auto cb = notices.callback();
  update_elevated_status(state, true, cb);
  update_elevated_status(state, true, cb);
  EXPECT_EQ(status(state).kind, HotkeyStatus::Kind::Elevated);
  EXPECT_EQ(notices.status_changes(), 1u);
  update_elevated_status(state, false, cb);
  EXPECT_EQ(status(state).kind, HotkeyStatus::Kind::None);
  EXPECT_EQ(notices.status_changes(), 2u);

  report_failure(state, "hook_refused", cb);
  EXPECT_EQ(notices.status_changes(), 3u);
  update_elevated_status(state, true, cb);
  update_elevated_status(state, false, cb);
  EXPECT_EQ(status(state), (HotkeyStatus{HotkeyStatus::Kind::Failed, "hook_refused"}));
  EXPECT_EQ(notices.status_changes(), 3u);
}

TEST(HotkeyGrab, CombinationOfTheBinding) {
  EXPECT_EQ(grab_for(Hotkey::default_binding()), std::nullopt);  // a lone modifier is never taken
  EXPECT_EQ(grab_for({Key::ShiftLeft, 0}), std::nullopt);
  EXPECT_EQ(grab_for({Key::KeyQ, kCtrl}), (platform::KeyGrab{81, kCtrl}));
  EXPECT_EQ(grab_for({Key::F9, 0}), (platform::KeyGrab{120, 0}));
  EXPECT_EQ(grab_for({Key::unknown(0x100 + 200), kAlt | kShift}), (platform::KeyGrab{0x100 + 200, kAlt | kShift}));
  EXPECT_EQ(grab_for({Key::Function, 0}), std::nullopt);
  EXPECT_EQ(grab_for({Key::unknown(232), 0}), std::nullopt);
}

// ---- the threads on doubles ---------------------------------------------------

// Bounded wait for a condition that another thread makes true.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

class HotkeyThreads : public ::testing::Test {
 protected:
  // The watchdog sleeps on the fake clock: time moves until it has ended.
  void TearDown() override { testing::run_while_advancing(clock, [] { stop(); }); }

  std::shared_ptr<HotkeyState> start_with(Hotkey binding) { return start(binding, notices.callback()); }

  // One pass of the watchdog, `d` after its last one.
  void watch_pass_after(Duration d) {
    uint64_t before = records().watch_passes.load();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(d);
    ASSERT_TRUE(eventually([&] { return records().watch_passes.load() > before; }));
  }
  void raw_tap(Key key) {
    uint32_t vk = *virtual_key(key);
    ASSERT_TRUE(raw.emit({vk, true}));
    ASSERT_TRUE(raw.emit({vk, false}));
  }

  FakeClock clock;
  ScopedClock scoped_clock{clock};
  testing::ScopedFakeKeyState keyboard;
  testing::FakeKeyHook hook;
  testing::FakeRawKeys raw;
  platform::ScopedService<platform::KeyHook> s1{hook};
  platform::ScopedService<platform::RawKeys> s2{raw};
  Notices notices;
};

TEST_F(HotkeyThreads, HookKeysReachTheCallbackAndRawRepeatsAreDropped) {
  auto state = start_with({Key::KeyD, kCtrl | kShift});
  ASSERT_TRUE(hook.wait_running());
  ASSERT_TRUE(raw.wait_running());
  EXPECT_EQ(hook.grab(), (platform::KeyGrab{68, kCtrl | kShift}));

  auto key = [&](uint32_t vk, bool down) {
    keyboard.keys.set_down(vk, down);
    ASSERT_TRUE(hook.emit({down ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp, vk}));
    ASSERT_TRUE(raw.emit({vk, down}));  // raw input sees the same key just after
  };
  key(162, true);
  key(161, true);
  key(68, true);
  key(68, false);
  key(161, false);
  key(162, false);
  EXPECT_EQ(notices.events(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));

  // A key the hook missed comes through raw input alone.
  ASSERT_TRUE(raw.emit({27, true}));
  EXPECT_EQ(notices.events().back(), HotkeyEvent::Esc);

  // Mouse buttons count as typing, except while the paste worker injects.
  paste::TYPED_SINCE_PASTE.store(false);
  paste::INJECTING.store(true);
  ASSERT_TRUE(hook.emit({HookEvent::Kind::ButtonDown, 0, 1}));
  EXPECT_FALSE(paste::TYPED_SINCE_PASTE.load());
  paste::INJECTING.store(false);
  ASSERT_TRUE(hook.emit({HookEvent::Kind::Wheel, 0, 4}));
  EXPECT_FALSE(paste::TYPED_SINCE_PASTE.load());
  ASSERT_TRUE(hook.emit({HookEvent::Kind::ButtonDown, 0, 1}));
  EXPECT_TRUE(paste::TYPED_SINCE_PASTE.load());

  // A new binding is taken at once; a lone modifier is given back.
  set_binding(*state, {Key::F9, 0});
  EXPECT_EQ(hook.grab(), (platform::KeyGrab{120, 0}));
  set_binding(*state, Hotkey::default_binding());
  EXPECT_EQ(hook.grab(), std::nullopt);
}

TEST_F(HotkeyThreads, AHookReportLaterThanRawInputsGraceIsDropped) {
  start_with(Hotkey::default_binding());
  ASSERT_TRUE(hook.wait_running());
  ASSERT_TRUE(raw.wait_running());
  const uint32_t alt_gr = *virtual_key(Key::AltGr);
  // A busy machine: raw input gives up waiting for the hook and handles the
  // key itself, then the hook's own reports of the same key come in.
  for (bool down : {true, false}) {
    keyboard.keys.set_down(alt_gr, down);
    ASSERT_TRUE(raw.emit({alt_gr, down}));
    ASSERT_TRUE(hook.emit({down ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp, alt_gr}));
  }
  EXPECT_EQ(notices.events(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));
  // The next press, with the hook first again, counts once more.
  for (bool down : {true, false}) {
    keyboard.keys.set_down(alt_gr, down);
    ASSERT_TRUE(hook.emit({down ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp, alt_gr}));
    ASSERT_TRUE(raw.emit({alt_gr, down}));
  }
  EXPECT_EQ(notices.events(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released,
                                                        HotkeyEvent::Pressed, HotkeyEvent::Released}));
}

// A busy machine can read one reader's copy of a key far behind the
// other's, beyond the 100 ms of the match; the key's own time from the input
// system still makes the two one.
TEST_F(HotkeyThreads, AKeysTwoReportsAreOneHoweverFarApartTheyAreRead) {
  start_with(Hotkey::default_binding());
  ASSERT_TRUE(hook.wait_running());
  ASSERT_TRUE(raw.wait_running());
  const uint32_t alt_gr = *virtual_key(Key::AltGr);
  uint32_t time = 70'000;
  std::vector<HotkeyEvent> expected;
  for (bool hook_late : {false, true}) {
    SCOPED_TRACE(hook_late ? "the hook is late" : "raw input is late");
    for (bool down : {true, false}) {
      time += 30;
      keyboard.keys.set_down(alt_gr, down);
      const HookEvent hooked{down ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp, alt_gr, 0, time};
      if (hook_late) {
        ASSERT_TRUE(raw.emit({alt_gr, down, time}));
      }
      clock.advance(400ms);
      ASSERT_TRUE(hook.emit(hooked));
      if (!hook_late) {
        clock.advance(400ms);
        ASSERT_TRUE(raw.emit({alt_gr, down, time}));
      }
    }
    expected.insert(expected.end(), {HotkeyEvent::Pressed, HotkeyEvent::Released});
    EXPECT_EQ(notices.events(), expected);
  }
}

TEST_F(HotkeyThreads, ACombinationReportedAfterItsModifierWentUpStillCounts) {
  start_with({Key::KeyD, kShift});
  ASSERT_TRUE(hook.wait_running());
  ASSERT_TRUE(raw.wait_running());
  // Shift+D pressed and let go faster than the readers keep up: by the time
  // either of them handles D, Shift is already up on the keyboard, its
  // release still on its way. The late reader's reports are repeats.
  const uint32_t shift = *virtual_key(Key::ShiftLeft), d = *virtual_key(Key::KeyD);
  const std::vector<std::pair<uint32_t, bool>> keys = {{shift, true}, {d, true}, {d, false}, {shift, false}};
  auto report_hook = [&] {
    for (auto [vk, down] : keys) ASSERT_TRUE(hook.emit({down ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp, vk}));
  };
  auto report_raw = [&] {
    for (auto [vk, down] : keys) ASSERT_TRUE(raw.emit({vk, down}));
  };
  std::vector<HotkeyEvent> expected;
  for (bool hook_late : {true, false}) {
    SCOPED_TRACE(hook_late ? "the hook is late" : "raw input is late");
    if (hook_late) {
      report_raw();
      report_hook();
    } else {
      report_hook();
      report_raw();
    }
    expected.insert(expected.end(), {HotkeyEvent::Pressed, HotkeyEvent::Released});
    EXPECT_EQ(notices.events(), expected);
  }
}

// The two readers on threads of their own, the hook's held up right after it
// took Shift's press on (here in the callback that its first key after a
// reinstall calls): raw input, waiting in vain for the hook's copy of D,
// handles D itself. D must still find Shift down, or the combination that the
// grab took from the focused program would do nothing at all.
TEST_F(HotkeyThreads, AKeyTheHookTookOnReachesTheMatcherBeforeALaterRawKey) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool hook_held = false, gate_open = false;
  auto forward = notices.callback();
  auto state = start({Key::KeyD, kShift}, [&](const HotkeyNotice& n) {
    forward(n);
    if (!std::holds_alternative<HotkeyNotice::StatusChanged>(n.value)) return;
    std::unique_lock l(gate_mutex);
    hook_held = true;
    gate_changed.notify_all();
    gate_changed.wait(l, [&] { return gate_open; });
  });
  ASSERT_TRUE(hook.wait_running());
  ASSERT_TRUE(raw.wait_running());
  *state->status.lock() = HotkeyStatus{HotkeyStatus::Kind::Failed, "hook_refused"};
  records().clear_failure_on_key.store(true);

  const uint32_t shift = *virtual_key(Key::ShiftLeft), d = *virtual_key(Key::KeyD);
  auto hook_key = [&](uint32_t vk, bool down) {
    ASSERT_TRUE(hook.emit({down ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp, vk}));
  };
  keyboard.keys.set_down(shift, true);
  std::thread hook_thread([&] {
    hook_key(shift, true);
    hook_key(d, true);
    hook_key(d, false);
    hook_key(shift, false);
  });
  {
    std::unique_lock l(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(l, 10s, [&] { return hook_held; }));
  }
  std::atomic<bool> raw_done{false};
  std::thread raw_thread([&] {
    for (auto [vk, down] : {std::pair{shift, true}, {d, true}, {d, false}, {shift, false}}) {
      keyboard.keys.set_down(vk, down);
      ASSERT_TRUE(raw.emit({vk, down}));
    }
    raw_done = true;
  });
  // Raw input's grace for D runs out meanwhile (a second is plenty for it to
  // hand D on, were nothing to hold it); then the hook goes on.
  for (int i = 0; i < 200 && !raw_done; ++i) std::this_thread::sleep_for(5ms);
  {
    std::lock_guard l(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  hook_thread.join();
  raw_thread.join();
  EXPECT_EQ(notices.events(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));
}

TEST_F(HotkeyThreads, TakenCombinationIsReportedAndClearedByAFreeOne) {
  hook.fail_grabs(Error("another program holds the key combination", "grab_taken"));
  auto state = start_with({Key::KeyQ, kCtrl});
  ASSERT_TRUE(hook.wait_running());
  ASSERT_TRUE(eventually([&] { return status(*state).kind == HotkeyStatus::Kind::Failed; }));
  EXPECT_EQ(status(*state).reason, "grab_taken");
  EXPECT_EQ(notices.status_changes(), 1u);

  // The key is still seen.
  keyboard.keys.press({162, 81});
  ASSERT_TRUE(hook.emit({HookEvent::Kind::KeyDown, 162}));
  ASSERT_TRUE(hook.emit({HookEvent::Kind::KeyDown, 81}));
  EXPECT_EQ(notices.events(), std::vector<HotkeyEvent>{HotkeyEvent::Pressed});

  hook.fail_grabs(std::nullopt);
  set_binding(*state, {Key::KeyQ, kCtrl | kAlt});
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::None);
  EXPECT_EQ(notices.status_changes(), 2u);
}

TEST_F(HotkeyThreads, WatchdogInstallsAgainAtMostThreeTimesWhileTheHookStaysSilent) {
  hook.fail_installs(Error("the X server refused a record context", "hook_refused"));
  auto state = start_with(Hotkey::default_binding());
  ASSERT_TRUE(raw.wait_running());
  ASSERT_TRUE(eventually([&] { return status(*state).kind == HotkeyStatus::Kind::Failed; }));
  EXPECT_EQ(status(*state).reason, "hook_refused");
  EXPECT_EQ(hook.installs(), 1);

  // Raw input still delivers the dictation key.
  ASSERT_TRUE(raw.emit({165, true}));
  ASSERT_TRUE(raw.emit({165, false}));
  EXPECT_EQ(notices.events(), (std::vector<HotkeyEvent>{HotkeyEvent::Pressed, HotkeyEvent::Released}));

  for (int round = 0; round < 5; ++round) {
    watch_pass_after(2s);
    raw_tap(Key::KeyA);
    watch_pass_after(1s);
    if (round < 3) {
      ASSERT_TRUE(hook.wait_for_installs(2 + round)) << round;
    }
  }
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(hook.installs(), 4);
  EXPECT_EQ(status(*state), (HotkeyStatus{HotkeyStatus::Kind::Failed, "hook_refused"}));
}

// An install that takes long (a slow X server) is not joined by a second one:
// two hooks would both run, and the older one would never be removed.
TEST_F(HotkeyThreads, WatchdogInstallsNoSecondHookWhileOneIsBeingInstalled) {
  hook.hold_installs(true);
  auto state = start_with(Hotkey::default_binding());
  ASSERT_TRUE(raw.wait_running());
  ASSERT_TRUE(hook.wait_for_installs(1));
  // Raw input sees keys and the hook reports none: a hook that ran would be set again.
  for (int round = 0; round < 3; ++round) {
    watch_pass_after(2s);
    raw_tap(Key::KeyA);
    watch_pass_after(1s);
  }
  EXPECT_EQ(hook.installs(), 1);

  hook.hold_installs(false);
  ASSERT_TRUE(hook.wait_running());
  // Once it runs and stays silent, the watchdog replaces it as before.
  watch_pass_after(2s);
  raw_tap(Key::KeyA);
  watch_pass_after(1s);
  ASSERT_TRUE(hook.wait_for_installs(2));
  ASSERT_TRUE(hook.wait_running());
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::None);
}

TEST_F(HotkeyThreads, FirstHookKeyAfterASuccessfulReinstallClearsTheFailure) {
  hook.fail_installs(Error("the X server has no RECORD extension", "no_record"));
  auto state = start_with(Hotkey::default_binding());
  ASSERT_TRUE(raw.wait_running());
  ASSERT_TRUE(eventually([&] { return status(*state).kind == HotkeyStatus::Kind::Failed; }));
  EXPECT_EQ(status(*state).reason, "no_record");

  hook.fail_installs(std::nullopt);
  watch_pass_after(2s);
  raw_tap(Key::KeyA);
  watch_pass_after(1s);
  ASSERT_TRUE(hook.wait_running());
  // Installed, but nothing shows yet that it works.
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::Failed);
  size_t changes = notices.status_changes();

  ASSERT_TRUE(hook.emit({HookEvent::Kind::KeyDown, 65}));
  EXPECT_EQ(status(*state).kind, HotkeyStatus::Kind::None);
  EXPECT_EQ(notices.status_changes(), changes + 1);
  ASSERT_TRUE(hook.emit({HookEvent::Kind::KeyUp, 65}));
  EXPECT_EQ(notices.status_changes(), changes + 1);
}

}  // namespace
}  // namespace ravlen::hotkey
