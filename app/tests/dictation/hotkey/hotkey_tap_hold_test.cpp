// The tap-and-hold rules, driven with explicit instants at the exact
// boundaries of their thresholds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictation/hotkey/tap_hold.h"

namespace ravlen::hotkey {
namespace {

using A = HotkeyAction;
using S = TapHoldState::State;

// One input to the machine at t0 + at_ns.
struct Step {
  // The letter picks the call in feed(): the first four become events, while a tick only tells the
  // machine that time has passed.
  char op;  // 'P' pressed, 'R' released, 'E' Esc, 'C' chord, 'T' tick
  // In nanoseconds, so that a row can stop one short of a threshold. Steps run in the order
  // listed, and a later step may carry a smaller offset: that is how the backwards-clock rows
  // work.
  int64_t at_ns;
  // Empty means that the machine must return no action for this step.
  std::optional<HotkeyAction> expect;
};

// ms(300) is 300,000,000 ns, so ms(300) - 1 is the last instant at which a release still counts as
// a tap.
constexpr int64_t ms(int64_t v) { return v * 1'000'000; }

// One row of the table. Each row runs on a fresh machine, so rows can be added or reordered
// without touching the others.
struct Case {
  std::string name;
  // False makes a press start recording at once; true makes it wait in Pending until a tick finds
  // the 200 ms over.
  bool lone_modifier;
  std::vector<Step> steps;
  // Catches a row whose actions are right but which leaves the machine elsewhere, such as Idle
  // instead of Holding after an ignored chord.
  S final_state;
};

// An hour past the clock's zero, so a press at offset 0 differs from a default Instant. The reset
// test needs that when it checks that press is still t0.
const Instant t0 = Instant{} + std::chrono::hours(1);

std::optional<HotkeyAction> feed(TapHoldState& m, const Step& s) {
  Instant now = t0 + std::chrono::nanoseconds(s.at_ns);
  switch (s.op) {
    case 'P':
      return m.on_event(HotkeyEvent::Pressed, now);
    case 'R':
      return m.on_event(HotkeyEvent::Released, now);
    case 'E':
      return m.on_event(HotkeyEvent::Esc, now);
    case 'C':
      return m.on_event(HotkeyEvent::Chord, now);
    // Any letter not listed above also ends up here as a tick.
    default:
      return m.on_tick(now);
  }
}

// Both sides are compared as text, so a failure names the actions, with "none" for no action.
std::string show(std::optional<HotkeyAction> a) { return a ? std::string(action_name(*a)) : "none"; }

class TapHoldTable : public ::testing::TestWithParam<Case> {};

TEST_P(TapHoldTable, GivesTheActionsInOrder) {
  const Case& c = GetParam();
  TapHoldState m;
  m.lone_modifier = c.lone_modifier;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    // An EXPECT, so the later steps still run after a mismatch; their failures may only follow
    // from the first one.
    EXPECT_EQ(show(feed(m, s)), show(s.expect)) << "step " << i << " '" << s.op << "' at " << s.at_ns << " ns";
  }
  // Checked once, after the last step: a wrong state in between shows only through the actions
  // that follow it.
  EXPECT_EQ(static_cast<int>(m.state), static_cast<int>(c.final_state));
}

// Both sides of a limit are one nanosecond apart: a release at 300 ms finishes, one just before it
// goes hands-free. The hold is measured from the press, not from the start of the recording. In
// LoneHeld350WithTicks the late tick starts recording at 299 ms and the release comes at 350 ms;
// that is only 51 ms of recording, yet 350 is past the limit, so the action is FinishRecording.
const std::vector<Case> kCases = {
    // Push-to-talk with an ordinary key.
    {"HeldFiveSeconds", false, {{'P', 0, A::StartRecording}, {'R', ms(5000), A::FinishRecording}}, S::Idle},
    {"AutoRepeatWhileHolding",
     false,
     {{'P', 0, A::StartRecording}, {'P', ms(500), {}}, {'P', ms(540), {}}, {'R', ms(600), A::FinishRecording}},
     S::Idle},
    {"ReleaseJustUnderTapLimitGoesHandsFree",
     false,
     {{'P', 0, A::StartRecording}, {'R', ms(300) - 1, A::HandsFree}},
     S::HandsFree},
    {"ReleaseAtTapLimitFinishes", false, {{'P', 0, A::StartRecording}, {'R', ms(300), A::FinishRecording}}, S::Idle},
    {"TapThenFullPressFinishesHandsFree",
     false,
     {{'P', 0, A::StartRecording},
      {'R', ms(150), A::HandsFree},
      {'P', ms(3000), {}},
      {'P', ms(3040), {}},  // auto-repeat in HandsFreeStopping
      {'R', ms(3100), A::FinishRecording}},
     S::Idle},
    {"ChordJustUnderTapLimitCancels",
     false,
     {{'P', 0, A::StartRecording}, {'C', ms(300) - 1, A::CancelRecording}, {'R', ms(350), {}}},
     S::Idle},
    {"ChordAtTapLimitDoesNothing",
     false,
     {{'P', 0, A::StartRecording}, {'C', ms(300), {}}, {'C', ms(400), {}}, {'R', ms(900), A::FinishRecording}},
     S::Idle},
    {"ChordInHandsFreeDoesNothing",
     false,
     {{'P', 0, A::StartRecording}, {'R', ms(100), A::HandsFree}, {'C', ms(150), {}}},
     S::HandsFree},

    // A lone modifier waits 200 ms before it records.
    {"LoneTapStartsHandsFree", true, {{'P', 0, {}}, {'R', ms(150), A::StartHandsFree}}, S::HandsFree},
    {"LonePendingAutoRepeat",
     true,
     {{'P', 0, {}}, {'P', ms(100), {}}, {'R', ms(150), A::StartHandsFree}},
     S::HandsFree},
    {"LoneTickJustBeforeDelayWaits", true, {{'P', 0, {}}, {'T', ms(200) - 1, {}}}, S::Pending},
    {"LoneHeld250",
     true,
     {{'P', 0, {}}, {'T', ms(200), A::StartRecording}, {'T', ms(210), {}}, {'R', ms(250), A::HandsFree}},
     S::HandsFree},
    {"LoneHeld350WithTicks",
     true,
     {{'P', 0, {}},
      {'T', ms(100), {}},
      {'T', ms(199), {}},
      {'T', ms(299), A::StartRecording},
      {'R', ms(350), A::FinishRecording}},
     S::Idle},
    {"LoneReleasedAfterTapLimitWithoutTick", true, {{'P', 0, {}}, {'R', ms(300), {}}}, S::Idle},
    {"LoneChordWhilePendingDropsIt",
     true,
     {{'P', 0, {}}, {'C', ms(50), {}}, {'T', ms(250), {}}, {'R', ms(400), {}}},
     S::Idle},
    {"LoneChordAt800Discards",
     true,
     {{'P', 0, {}}, {'T', ms(200), A::StartRecording}, {'C', ms(800), A::DiscardRecording}, {'R', ms(900), {}}},
     S::Idle},
    {"LoneChordJustUnderOneSecondDiscards",
     true,
     {{'P', 0, {}}, {'T', ms(200), A::StartRecording}, {'C', ms(1000) - 1, A::DiscardRecording}},
     S::Idle},
    {"LoneChordAtOneSecondDoesNothing",
     true,
     {{'P', 0, {}}, {'T', ms(200), A::StartRecording}, {'C', ms(1000), {}}, {'C', ms(1200), {}}},
     S::Holding},
    {"TickDoesNothingOnceReleased",
     true,
     {{'P', 0, {}}, {'R', ms(100), A::StartHandsFree}, {'T', ms(300), {}}},
     S::HandsFree},

    // Esc: a warning, then a cancel within 2 s.
    {"SecondEscAtExactlyTwoSecondsCancels",
     false,
     {{'P', 0, A::StartRecording},
      {'E', ms(100), A::EscWarning},
      {'E', ms(2100), A::CancelRecording},
      {'R', ms(2500), {}}},
     S::Idle},
    {"SecondEscJustAfterTwoSecondsWarnsAgain",
     false,
     {{'P', 0, A::StartRecording},
      {'E', ms(100), A::EscWarning},
      {'E', ms(2100) + 1, A::EscWarning},
      {'E', ms(4100), A::CancelRecording}},
     S::Idle},
    {"EscInHandsFreeAndStopping",
     false,
     {{'P', 0, A::StartRecording},
      {'R', ms(100), A::HandsFree},
      {'E', ms(500), A::EscWarning},
      {'P', ms(600), {}},
      {'E', ms(700), A::CancelRecording}},
     S::Idle},
    {"EscIgnoredWhileIdleAndPending",
     true,
     {{'E', 0, {}},
      {'P', ms(10), {}},
      {'E', ms(20), {}},
      {'T', ms(210), A::StartRecording},
      {'E', ms(220), A::EscWarning}},
     S::Holding},
    {"NewDictationForgetsOldWarning",
     false,
     {{'P', 0, A::StartRecording},
      {'E', ms(400), A::EscWarning},
      {'R', ms(500), A::FinishRecording},
      {'P', ms(600), A::StartRecording},
      {'E', ms(700), A::EscWarning}},
     S::Holding},

    // A clock that goes backwards counts as no time passed.
    {"BackwardsClockReleaseIsATap",
     false,
     {{'P', ms(1000), A::StartRecording}, {'R', ms(100), A::HandsFree}},
     S::HandsFree},
    {"BackwardsClockSecondEscCancels",
     false,
     {{'P', 0, A::StartRecording}, {'E', ms(5000), A::EscWarning}, {'E', ms(1000), A::CancelRecording}},
     S::Idle},
    {"BackwardsClockTickDoesNotPromote", true, {{'P', ms(1000), {}}, {'T', ms(500), {}}}, S::Pending},

    {"ReleaseInIdle", false, {{'R', 0, {}}, {'P', ms(10), A::StartRecording}}, S::Holding},
};

// The row's name becomes the last part of the test's name. GoogleTest accepts only letters, digits
// and underscores there, and two rows must not share a name.
INSTANTIATE_TEST_SUITE_P(Cases, TapHoldTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Brings the machine to Holding with the key down and an Esc warning open, so that reset() has
// something to clear in each field it clears.
TEST(TapHold, ResetKeepsPressAndBindingKindAndForgetsTheKey) {
  TapHoldState m;
  m.lone_modifier = true;
  m.on_event(HotkeyEvent::Pressed, t0);
  // Without this tick the machine would still be Pending, where Esc is ignored, and last_esc would
  // stay empty.
  m.on_tick(t0 + std::chrono::milliseconds(200));
  m.on_event(HotkeyEvent::Esc, t0 + std::chrono::milliseconds(300));
  // Must hold before the reset, or the check that last_esc is empty afterwards would prove
  // nothing.
  ASSERT_TRUE(m.last_esc);
  m.reset();
  EXPECT_EQ(m.state, S::Idle);
  EXPECT_FALSE(m.key_down);
  EXPECT_FALSE(m.last_esc);
  EXPECT_EQ(m.press, t0);
  EXPECT_TRUE(m.lone_modifier);
  // The key's later release after a reset is silent.
  EXPECT_FALSE(m.on_event(HotkeyEvent::Released, t0 + std::chrono::seconds(1)));
}

// The deadline exists only while a lone modifier is Pending: none before the press, none once the
// tick has started the recording.
TEST(TapHold, PendingDeadlineIsTwoHundredMillisecondsAfterThePress) {
  TapHoldState m;
  m.lone_modifier = true;
  EXPECT_FALSE(m.pending_deadline());
  m.on_event(HotkeyEvent::Pressed, t0);
  EXPECT_EQ(m.pending_deadline(), t0 + std::chrono::milliseconds(200));
  // A tick at the deadline itself is enough; it need not come later.
  m.on_tick(t0 + std::chrono::milliseconds(200));
  EXPECT_FALSE(m.pending_deadline());
}

// show() compares actions by these texts, so two actions with the same name would make the table
// blind to a mix-up.
TEST(TapHold, ActionNamesAreTheLogTexts) {
  EXPECT_EQ(action_name(A::StartRecording), "StartRecording");
  EXPECT_EQ(action_name(A::StartHandsFree), "StartHandsFree");
  EXPECT_EQ(action_name(A::DiscardRecording), "DiscardRecording");
  EXPECT_EQ(action_name(A::HandsFree), "HandsFree");
  EXPECT_EQ(action_name(A::FinishRecording), "FinishRecording");
  EXPECT_EQ(action_name(A::CancelRecording), "CancelRecording");
  EXPECT_EQ(action_name(A::EscWarning), "EscWarning");
}

}  // namespace
}  // namespace ravlen::hotkey
