// The key handler: matcher events, swallow decisions, the typing flag, the
// paste worker's injection window and the application callback.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_key_state.h"
#include "dictation/hotkey/state.h"
#include "dictation/paste_flags.h"

namespace ravlen::hotkey {
namespace {

using E = HotkeyEvent;

// One key event. 'D' down, 'U' up, 'L' a release the hook never saw (the key
// only goes up on the physical keyboard).
struct Step {
  char op;
  Key key;
  // The value on_key_event must return for this step: true keeps the key from the focused program.
  // A step that leaves out the last three fields expects the key to pass through with no event and
  // no typing.
  bool swallow = false;
  std::optional<HotkeyEvent> event = std::nullopt;
  bool typed = false;  // the press counts as typing
};

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// hold just letters, digits and underscores.
struct Case {
  std::string name;
  Hotkey binding;
  std::vector<Step> steps;
};

// A hotkey state with a callback that records the notices, and a keyboard
// whose physical state follows the steps.
struct Harness {
  // Members are destroyed in reverse order, so the fake keyboard is in place before the state is
  // built and outlives it.
  testing::ScopedFakeKeyState keyboard;
  HotkeyState state;
  std::vector<HotkeyNotice> notices;
  // The lambda keeps a pointer to this Harness. A copied or moved Harness would still record into
  // the old object's list, so build it in place, as the tests do.
  HotkeyCallback callback = [this](const HotkeyNotice& n) { notices.push_back(n); };

  // Both flags are globals shared by the whole test process, so they are set here rather than
  // trusted to be left over in a known state by an earlier test.
  explicit Harness(Hotkey binding) : state(binding) {
    paste::INJECTING = false;
    paste::TYPED_SINCE_PASTE = false;
  }
  // Ends any injection window that a test left open, even when an ASSERT returned early; otherwise
  // the keys of later tests would pass by the handler.
  ~Harness() {
    paste::INJECTING = false;
    paste::TYPED_SINCE_PASTE = true;
  }

  // Moves the physical keyboard before calling the handler, so that the handler finds the key
  // already in its new position when it asks for the keyboard's state. A key without a virtual key
  // code skips that and reaches the handler alone. Returns the swallow decision.
  bool send(Key key, bool down) {
    if (auto vk = virtual_key(key)) keyboard.keys.set_down(*vk, down);
    return on_key_event(state, key, down, callback);
  }
  // Takes what the last step reported and empties the list, so the next step starts clean. A step
  // may give one notice at the most, and it must be an Event; anything else fails the expectation
  // but lets the table run on.
  std::optional<HotkeyEvent> take_event() {
    if (notices.empty()) return std::nullopt;
    auto* e = std::get_if<HotkeyNotice::Event>(&notices.back().value);
    EXPECT_TRUE(e) << "a notice other than Event";
    EXPECT_EQ(notices.size(), 1u);
    notices.clear();
    return e ? std::optional(e->event) : std::nullopt;
  }
};

// Turns an event into text so that a failed comparison prints names, with "none" for a step that
// reports nothing.
std::string show(std::optional<HotkeyEvent> e) { return e ? std::string(event_name(*e)) : "none"; }

class MatcherTable : public ::testing::TestWithParam<Case> {};

TEST_P(MatcherTable, EventsSwallowsAndTyping) {
  const Case& c = GetParam();
  Harness h(c.binding);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    std::string where = "step " + std::to_string(i) + " " + s.op + " " + key_name(s.key);
    // A lost release changes the physical keyboard but makes no call to the handler, so there is
    // nothing to compare and the expectations are skipped. The handler can notice it at a later
    // step, by asking the keyboard.
    if (s.op == 'L') {
      // The dereference needs a key that has a virtual key code, so 'L' steps must not name one
      // without.
      h.keyboard.keys.set_down(*virtual_key(s.key), false);
      continue;
    }
    // Cleared before each event, so that the value read below comes from this step and not from an
    // earlier key of the same case.
    paste::TYPED_SINCE_PASTE = false;
    bool swallow = h.send(s.key, s.op == 'D');
    EXPECT_EQ(swallow, s.swallow) << where;
    EXPECT_EQ(show(h.take_event()), show(s.event)) << where;
    EXPECT_EQ(paste::TYPED_SINCE_PASTE.load(), s.typed) << where;
  }
}

// kCases copies these bindings while the file's globals are initialized from top to bottom, so
// they must stay above it.
const Hotkey kAltGr{Key::AltGr, 0};
const Hotkey kCtrlShiftD{Key::KeyD, kCtrl | kShift};
const Hotkey kCtrlQ{Key::KeyQ, kCtrl};
const Hotkey kF9{Key::F9, 0};

// Each case starts with a fresh state and its steps build on one another. Example,
// CtrlShiftDShiftLetGoFirst: Ctrl and Shift go down and pass through, D completes the combination
// and is swallowed with Pressed. Shift's release breaks the combination, so Released comes there,
// yet that release passes. D's own release then gives no second event but is still swallowed,
// because the focused program never got its press. A lone modifier such as AltGr gives the same
// events with nothing swallowed.
const std::vector<Case> kCases = {
    {"AltGrAlone",
     kAltGr,
     {{'D', Key::ControlLeft},  // sent along with AltGr; no chord
      {'D', Key::AltGr, false, E::Pressed},
      {'D', Key::ControlLeft},
      {'D', Key::AltGr, false, E::Pressed},  // auto-repeat
      {'D', Key::KeyA, false, E::Chord, true},
      {'U', Key::KeyA},
      {'U', Key::AltGr, false, E::Released},
      {'U', Key::ControlLeft}}},
    {"AltGrWithAnotherModifierIsAChord",
     kAltGr,
     {{'D', Key::AltGr, false, E::Pressed},
      {'D', Key::ShiftLeft, false, E::Chord},
      {'D', Key::ControlRight, false, E::Chord},
      {'U', Key::ShiftLeft},
      {'U', Key::AltGr, false, E::Released}}},
    {"AltGrModifiersBeforeThePressAreNoChord",
     kAltGr,
     {{'D', Key::ShiftLeft},
      {'D', Key::AltGr, false, E::Pressed},
      {'U', Key::ShiftLeft},
      {'U', Key::AltGr, false, E::Released}}},
    {"LeftAltIsNotTheRightAlt",
     kAltGr,
     {{'D', Key::Alt}, {'D', Key::KeyF, false, std::nullopt, true}, {'U', Key::Alt}}},
    {"CtrlShiftD",
     kCtrlShiftD,
     {{'D', Key::ControlLeft},
      {'D', Key::ShiftRight},
      {'D', Key::KeyD, true, E::Pressed},
      {'D', Key::KeyD, true, E::Pressed},  // auto-repeat
      {'U', Key::KeyD, true, E::Released},
      {'U', Key::ShiftRight},
      {'U', Key::ControlLeft}}},
    {"CtrlShiftDWithCtrlOnly",
     kCtrlShiftD,
     {{'D', Key::ControlLeft}, {'D', Key::KeyD, false, std::nullopt, true}, {'U', Key::KeyD}, {'U', Key::ControlLeft}}},
    {"CtrlShiftDWithAltToo",
     kCtrlShiftD,
     {{'D', Key::ControlRight},
      {'D', Key::ShiftLeft},
      {'D', Key::Alt},
      {'D', Key::KeyD, false, std::nullopt, true},
      {'U', Key::KeyD}}},
    {"CtrlShiftDShiftLetGoFirst",
     kCtrlShiftD,
     {{'D', Key::ControlLeft},
      {'D', Key::ShiftLeft},
      {'D', Key::KeyD, true, E::Pressed},
      {'U', Key::ShiftLeft, false, E::Released},
      {'U', Key::KeyD, true},
      {'U', Key::ControlLeft}}},
    {"CtrlQCtrlLetGoFirst",
     kCtrlQ,
     {{'D', Key::ControlLeft},
      {'D', Key::KeyQ, true, E::Pressed},
      {'U', Key::ControlLeft, false, E::Released},
      {'U', Key::KeyQ, true}}},
    {"CtrlQBothCtrlKeys",
     kCtrlQ,
     {{'D', Key::ControlLeft},
      {'D', Key::ControlRight},
      {'D', Key::KeyQ, true, E::Pressed},
      {'U', Key::ControlLeft},
      {'U', Key::ControlRight, false, E::Released},
      {'U', Key::KeyQ, true}}},
    {"CtrlQOtherKeyWhileHeldIsAChord",
     kCtrlQ,
     {{'D', Key::ControlLeft},
      {'D', Key::KeyQ, true, E::Pressed},
      {'D', Key::KeyW, false, E::Chord, true},
      {'U', Key::KeyW},
      {'D', Key::ShiftLeft},  // a modifier is never a chord here
      {'U', Key::KeyQ, true, E::Released}}},
    {"PlainKeyNeedsNoModifiers",
     kF9,
     {{'D', Key::ShiftLeft},
      {'D', Key::F9, false, std::nullopt, true},
      {'U', Key::F9},
      {'U', Key::ShiftLeft},
      {'D', Key::F9, true, E::Pressed},
      {'U', Key::F9, true, E::Released}}},
    {"UnknownKeysMatchByCode",
     Hotkey{Key::unknown(77), 0},
     {{'D', Key::unknown(78), false, std::nullopt, true},
      {'U', Key::unknown(78)},
      {'D', Key::unknown(77), true, E::Pressed},
      {'U', Key::unknown(77), true, E::Released}}},
    {"EscAndItsAutoRepeat",
     kAltGr,
     {{'D', Key::Escape, false, E::Esc, true},
      {'D', Key::Escape, false, std::nullopt, true},
      {'U', Key::Escape},
      {'D', Key::Escape, false, E::Esc, true},
      {'D', Key::AltGr, false, E::Pressed},
      {'D', Key::Escape, false, std::nullopt, true},  // still down: no Esc, no chord
      {'U', Key::Escape},
      {'D', Key::Escape, false, E::Esc, true}}},
    {"DummyKeyIsIgnored",
     kAltGr,
     {{'D', kDummyKey},
      {'U', kDummyKey},
      {'D', Key::AltGr, false, E::Pressed},
      {'D', kDummyKey},  // no chord either
      {'U', kDummyKey},
      {'U', Key::AltGr, false, E::Released}}},
    {"LostModifierReleaseDroppedAtNextPress",
     kF9,
     {{'D', Key::ControlLeft},
      {'L', Key::ControlLeft},
      {'D', Key::F9, true, E::Pressed},
      {'U', Key::F9, true, E::Released}}},
    // The keyboard may be ahead of the key being handled: a modifier the
    // combination needs counts until its own release comes; one it does not
    // need is still dropped.
    {"RequiredModifierUpBeforeItsReleaseCameStillCounts",
     Hotkey{Key::KeyD, kShift},
     {{'D', Key::ControlLeft},
      {'L', Key::ControlLeft},
      {'D', Key::ShiftLeft},
      {'L', Key::ShiftLeft},
      {'D', Key::KeyD, true, E::Pressed},
      {'U', Key::KeyD, true, E::Released},
      {'U', Key::ShiftLeft}}},
    {"HeldModifierStillCounts", kF9, {{'D', Key::ControlLeft}, {'D', Key::F9, false, std::nullopt, true}}},
    {"ReleaseOfAnotherKeyOrUnmatchedKeyIsNotSwallowed",
     kCtrlQ,
     {{'U', Key::KeyQ}, {'U', Key::KeyA}, {'U', Key::ControlLeft}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MatcherTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Ctrl and Q would match the binding and V would count as typing, so each of the three presses
// would leave a trace if the handler looked at it.
TEST(KeyHandler, WhileInjectingEverythingPassesUntouched) {
  Harness h(kCtrlQ);
  paste::INJECTING = true;
  EXPECT_FALSE(h.send(Key::ControlLeft, true));
  EXPECT_FALSE(h.send(Key::KeyQ, true));
  EXPECT_FALSE(h.send(Key::KeyV, true));
  EXPECT_TRUE(h.notices.empty());
  // No event alone would not prove enough: a recorded Ctrl would stay in held and change how the
  // user's next key matches.
  EXPECT_TRUE(h.state.matcher.lock()->held.empty());
  EXPECT_FALSE(paste::TYPED_SINCE_PASTE.load());
  // Both keys are still down on the fake keyboard here, so the next press also shows that a match
  // needs modifiers the handler itself took on, not just ones that are physically down.
  paste::INJECTING = false;
  // The injected Ctrl was never seen: KeyQ alone does not match.
  EXPECT_FALSE(h.send(Key::KeyQ, true));
  EXPECT_TRUE(h.notices.empty());
}

TEST(KeyHandler, CaptureTakesTheKeysAwayFromTheMatcher) {
  Harness h(kAltGr);
  // The key captured is the one already bound, which would otherwise give Pressed at once.
  begin_capture(h.state);
  EXPECT_TRUE(is_capturing(h.state));
  EXPECT_FALSE(h.send(Key::AltGr, true));
  EXPECT_TRUE(h.notices.empty()) << "no Pressed while capturing";
  // A lone modifier is captured at its release; its press by itself reports nothing.
  EXPECT_FALSE(h.send(Key::AltGr, false));
  ASSERT_EQ(h.notices.size(), 1u);
  auto* c = std::get_if<HotkeyNotice::Captured>(&h.notices[0].value);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->binding, kAltGr);
  EXPECT_FALSE(is_capturing(h.state));
  EXPECT_FALSE(paste::TYPED_SINCE_PASTE.load());
}

// Unlike a lone modifier, a plain key ends the capture at its press. F9 is also the binding in
// force, so outside a capture the same press would be swallowed.
TEST(KeyHandler, CaptureOfAPlainKeySwallowsNothing) {
  Harness h(kF9);
  begin_capture(h.state);
  EXPECT_FALSE(h.send(Key::F9, true));
  ASSERT_EQ(h.notices.size(), 1u);
  EXPECT_EQ(std::get<HotkeyNotice::Captured>(h.notices[0].value).binding, kF9);
  // Emptied so that the last check sees just what the release reports.
  h.notices.clear();
  // The release goes to the matcher again; its press was never matched.
  EXPECT_FALSE(h.send(Key::F9, false));
  EXPECT_TRUE(h.notices.empty());
}

TEST(KeyHandler, EscEndsACapture) {
  Harness h(kAltGr);
  begin_capture(h.state);
  EXPECT_FALSE(h.send(Key::Escape, true));
  // Exactly one notice: the Escape that ends the capture does not also arrive as an Esc event.
  ASSERT_EQ(h.notices.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<HotkeyNotice::CaptureEsc>(h.notices[0].value));
  EXPECT_FALSE(is_capturing(h.state));
}

TEST(KeyHandler, CallbackMayUseTheAccessors) {
  // The callback runs with no lock of the module held; a held lock would
  // deadlock here.
  testing::ScopedFakeKeyState keyboard;
  HotkeyState state(kF9);
  std::vector<std::string> seen;
  // Each accessor takes part in both notices, first for Pressed and then for Captured; the branch
  // at the end changes the state from inside the callback as well.
  HotkeyCallback cb = [&](const HotkeyNotice& n) {
    // Read before the branch below can replace the binding, so the Captured notice still sees the
    // old one.
    seen.push_back(binding(state).to_text());
    // Also holds for the Captured notice, so the capture has to be over before the callback is
    // called.
    EXPECT_FALSE(is_capturing(state));
    forget_released_keys(state);
    (void)is_hotkey_held(state);
    (void)status(state);
    if (std::holds_alternative<HotkeyNotice::Captured>(n.value)) {
      set_binding(state, std::get<HotkeyNotice::Captured>(n.value).binding);
    } else {
      reset_matcher(state);
    }
  };
  // 120 is F9's virtual key code. This test calls on_key_event directly, without Harness::send,
  // and so has to move the keyboard itself.
  keyboard.keys.set_down(120, true);
  on_key_event(state, Key::F9, true, cb);
  begin_capture(state);
  on_key_event(state, Key::KeyQ, true, cb);
  // The first "F9" is from Pressed, the second from Captured; KeyQ becomes the binding only after
  // the second was noted.
  EXPECT_EQ(seen, (std::vector<std::string>{"F9", "F9"}));
  EXPECT_EQ(binding(state), (Hotkey{Key::KeyQ, 0}));
}

TEST(KeyHandler, SetBindingResetsTheMatcher) {
  Harness h(kAltGr);
  h.send(Key::AltGr, true);
  h.send(Key::Escape, true);
  // This lock is a temporary that is released at the end of the statement, which lets set_binding
  // below change the matcher.
  ASSERT_TRUE(h.state.matcher.lock()->hotkey_held);
  set_binding(h.state, kCtrlQ);
  // Holds the matcher's lock until the test ends, so nothing that needs the matcher may be called
  // after this line. It is declared after h and therefore released before the state is destroyed.
  auto m = h.state.matcher.lock();
  EXPECT_TRUE(m->held.empty());
  EXPECT_FALSE(m->hotkey_held);
  EXPECT_FALSE(m->esc_down);
  EXPECT_FALSE(m->swallow_release);
}

TEST(KeyHandler, ForgetReleasedKeysKeepsKeysStillDown) {
  Harness h(kF9);
  h.send(Key::ControlLeft, true);
  h.send(Key::ShiftLeft, true);
  // Changes the keyboard directly instead of through send, so the matcher still lists Shift as
  // held until forget_released_keys compares its list with the keyboard.
  h.keyboard.keys.set_down(160, false);  // Shift's release was lost
  forget_released_keys(h.state);
  EXPECT_EQ(h.state.matcher.lock()->held, (std::vector<Key>{Key::ControlLeft}));
}

TEST(KeyHandler, IsHotkeyHeldReadsTheBindingInForce) {
  Harness h(kCtrlQ);
  // 163 is the right Ctrl and 81 is Q. The keys are set on the keyboard alone and the handler is
  // not called, so the answer comes from the physical state; either Ctrl key satisfies kCtrl.
  h.keyboard.keys.press({163, 81});
  EXPECT_EQ(is_hotkey_held(h.state), PhysicalHold::Down);
  set_binding(h.state, Hotkey{Key::Function, 0});
  // A key whose position cannot be read gets an answer of its own, so that callers do not mistake
  // it for a released key.
  EXPECT_EQ(is_hotkey_held(h.state), PhysicalHold::CannotTell);
  set_binding(h.state, kF9);
  // Ctrl and Q are still down, but the question now concerns F9.
  EXPECT_EQ(is_hotkey_held(h.state), PhysicalHold::Up);
}

}  // namespace
}  // namespace ravlen::hotkey
