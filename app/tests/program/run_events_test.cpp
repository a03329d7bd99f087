// Run events, the second launch and the hotkey module's notices on the shell
// double, with a sound channel and a dictation queue the test reads.
#include "program/run_events.h"

#include <gtest/gtest.h>

#include "history/full_disk.h"
#include "history/history_shell.h"
#include "ravlen/diag_report.h"
#include "ravlen/platform/focus.h"
#include "shell/shell_fixture.h"
#include "shell/window.h"
#include "text_fakes.h"

namespace ravlen::main {
namespace {

using hotkey::HotkeyEvent;
using hotkey::HotkeyNotice;

// The focus probe is one worker per process, connected once: it keeps this
// accessibility double for the whole test run.
testing::FakeFocus& focus_double() {
  // Initialisation order matters: the slot refers to the double, so the double is built first and,
  // as statics are destroyed in reverse, outlives it.
  static testing::FakeFocus focus;
  static platform::ScopedService<platform::Focus> slot(focus);
  return focus;
}

// The count belongs to the whole process and is never reset here, so a test takes a reading first
// and compares differences. The lock is needed because the probe's worker changes the state on its
// own thread.
int warm_ups() {
  auto& s = *focus_double().state;
  std::lock_guard l(s.mutex);
  return s.warm_ups;
}

using testing::eventually;

// The shared state gets the sending end of a cue channel and no Diag (null). The test keeps both
// receiving ends, so it sees each cue and each forwarded event without an audio device or a
// dictation thread.
struct RunEventsTest : ::testing::Test, testing::ShellFixture {
  RunEventsTest() {
    auto [tx, rx] = channel<sound::CueClip>();
    cues = std::move(rx);
    shared = std::make_shared<Shared>(Settings{}, nullptr, tx);
    auto [etx, erx] = channel<DictationEvent>();
    events_tx = etx;
    events = std::move(erx);
  }
  // Counting drains the channel, so each call reports just the cues that arrived since the call
  // before.
  size_t cue_count() {
    size_t n = 0;
    while (cues.try_recv().ok()) ++n;
    return n;
  }
  Receiver<sound::CueClip> cues;
  std::shared_ptr<Shared> shared;
  Sender<DictationEvent> events_tx;
  Receiver<DictationEvent> events;
};

TEST_F(RunEventsTest, KeyEventsAreForwardedAndOnlyAPressWhileBusyComplains) {
  focus_double();
  const int warm_before = warm_ups();
  struct Row {
    Phase phase;
    HotkeyEvent event;
    bool busy;  // the busy line and the error cue
  };
  // Four of the seven rows are presses and two of those are busy. Recording is no busy phase: a
  // press there is forwarded in silence. The last row goes back to Transcribing, which the phase
  // check after the loop relies on.
  const Row rows[] = {
      {Phase::Ready, HotkeyEvent::Pressed, false},        {Phase::Transcribing, HotkeyEvent::Pressed, true},
      {Phase::Transcribing, HotkeyEvent::Released, false}, {Phase::Transcribing, HotkeyEvent::Esc, false},
      {Phase::Transcribing, HotkeyEvent::Chord, false},   {Phase::Recording, HotkeyEvent::Pressed, false},
      {Phase::Transcribing, HotkeyEvent::Pressed, true},
  };
  int presses = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(hotkey::event_name(row.event)) + " in " + std::string(phase_name(row.phase)));
    *shared->phase.lock() = row.phase;
    // The log keeps lines from earlier rows, so each row compares against its own starting count;
    // the bool then adds 0 or 1.
    const size_t busy_before = log_count("ravlen: busy: still recognising the previous dictation");
    on_hotkey_event(shared, events_tx, HotkeyNotice{HotkeyNotice::Event{row.event}});
    presses += row.event == HotkeyEvent::Pressed;
    EXPECT_EQ(log_count("ravlen: busy: still recognising the previous dictation"), busy_before + row.busy);
    EXPECT_EQ(cue_count(), row.busy ? 1u : 0u);
    // No wait is needed: the callback has sent the event by the time it returns. The second
    // receive below shows that it was sent once.
    auto got = events.try_recv();
    ASSERT_TRUE(got.ok()) << "every event reaches the dictation thread, busy or not";
    EXPECT_EQ(got.value->event, row.event);
    EXPECT_FALSE(events.try_recv().ok());
  }
  // Presses alone warm the focus probe up.
  EXPECT_TRUE(eventually([&] { return warm_ups() - warm_before >= presses; }));
  // The wait above ends at four or more warm-ups, since they happen on another thread; this exact
  // comparison then catches one too many.
  EXPECT_EQ(warm_ups() - warm_before, presses);
  // Nothing changed the phase: the callback only reads it.
  EXPECT_EQ(*shared->phase.lock(), Phase::Transcribing);

  // A dictation thread that has ended: the event is dropped quietly.
  events.close();
  // Nothing is asserted after this call: the check is that it returns normally although the
  // receiver is closed.
  on_hotkey_event(shared, events_tx, HotkeyNotice{HotkeyNotice::Event{HotkeyEvent::Released}});
}

TEST_F(RunEventsTest, CapturesGoToThePageAndStatusChangesPublish) {
  // Sends one notice and returns the payload of the first event it causes. Earlier events are
  // thrown away first, so the two counted here, the capture and then the status, belong to this
  // notice.
  auto captured = [&](const HotkeyNotice& n) {
    shell.take_events();
    on_hotkey_event(shared, events_tx, n);
    auto evs = shell.take_events();
    EXPECT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs.back().name, "status");
    return evs.empty() ? std::string() : evs.front().payload;
  };
  // Esc names no key, so text and label are JSON null and the log says None, while the verdict is
  // still given.
  const json::Json esc = json::parse_strict(captured(HotkeyNotice{HotkeyNotice::CaptureEsc{}})).value();
  EXPECT_EQ(esc["verdict"], "reject");
  EXPECT_TRUE(esc["text"].is_null());
  EXPECT_TRUE(esc["label"].is_null());
  EXPECT_TRUE(logged("ravlen: hotkey captured None -> reject"));
  const std::string q =
      captured(HotkeyNotice{HotkeyNotice::Captured{*hotkey::Hotkey::parse("Ctrl+Alt+KeyQ")}});
  EXPECT_EQ(json::parse_strict(q).value()["text"], "Ctrl+Alt+KeyQ");
  EXPECT_EQ(json::parse_strict(q).value()["verdict"], "ok");
  EXPECT_TRUE(logged("ravlen: hotkey captured Some(\"Ctrl+Alt+KeyQ\") -> ok"));
  // Neither capture was passed on as a dictation event: a key pressed to be recorded must not
  // start a dictation.
  EXPECT_FALSE(events.try_recv().ok());

  // A status change before the hooks run: only the publication.
  shell.take_events();
  on_hotkey_event(shared, events_tx, HotkeyNotice{HotkeyNotice::StatusChanged{}});
  EXPECT_EQ(shell.take_events().size(), 1u);
  EXPECT_FALSE(window_creation_running());
  EXPECT_FALSE(shell.window("main"));

  // With the hooks running: a failure shows the window, other states do not.
  auto state = testing::hotkey_state();
  // Filling this slot is what tells the handler that the hooks run; until then a status change had
  // no state to look at.
  shared->hotkey.set(state);
  testing::set_status(*state, hotkey::HotkeyStatus::Kind::Elevated);
  on_hotkey_event(shared, events_tx, HotkeyNotice{HotkeyNotice::StatusChanged{}});
  EXPECT_FALSE(shell.window("main"));
  testing::set_status(*state, hotkey::HotkeyStatus::Kind::Failed, "hook_refused");
  on_hotkey_event(shared, events_tx, HotkeyNotice{HotkeyNotice::StatusChanged{}});
  // Both conditions are needed: the creation may not have begun when first polled, and the window
  // may exist before the creating thread has finished with the shell.
  EXPECT_TRUE(eventually([&] { return !window_creation_running() && shell.window("main").has_value(); }));
}

TEST_F(RunEventsTest, ClosingTheWindowEndsAKeyCapture) {
  on_window_closed(*shared, "main");  // before the hooks run: nothing
  auto state = testing::hotkey_state();
  shared->hotkey.set(state);
  hotkey::begin_capture(*state);
  shell.take_events();
  // Closing a window other than main must leave the capture running.
  on_window_closed(*shared, "other");
  EXPECT_TRUE(hotkey::is_capturing(*state));
  on_window_closed(*shared, "main");
  EXPECT_FALSE(hotkey::is_capturing(*state));
  EXPECT_EQ(shell.take_events().size(), 1u) << "the state is published";
  on_window_closed(*shared, "main");
  EXPECT_TRUE(shell.take_events().empty()) << "no capture, nothing to do";
}

TEST_F(RunEventsTest, ExitRequestsAndTheFinalExit) {
  // Without an exit code the result is false and the program stays; with code 0 it is true and the
  // exit goes ahead.
  EXPECT_FALSE(on_run_event(*shared, {RunEvent::Kind::ExitRequested, std::nullopt}))
      << "closing the last window keeps the program in the tray";
  EXPECT_TRUE(on_run_event(*shared, {RunEvent::Kind::ExitRequested, 0}));

  // The final exit saves counters that changed since the last save.
  FakeClock clock;
  ScopedClock scoped(clock);
  const fs::path reports = *platform.folders.state / "reports";
  auto diag = std::make_shared<Diag>(diag::ReportContext{}, reports);
  auto with_diag = std::make_shared<Shared>(Settings{}, diag);
  diag->count_error("model:load");  // the first count is written at once
  diag->count_error("model:load");  // within 30 s: kept in memory
  auto saved = [&] { return diag::load_error_counts(reports / "errors.json"); };
  // The file holds one model:load and memory two, as the fake clock never moves past the 30 s.
  // Without this difference the comparison after the exit would prove nothing.
  ASSERT_NE(saved(), diag->snapshot_counts());
  EXPECT_TRUE(on_run_event(*with_diag, {RunEvent::Kind::Exit, 0}));
  EXPECT_EQ(saved(), diag->snapshot_counts());
}

// A dictation whose entry could not be written (a full disk): the quit tries
// once more; when that fails too, the next start lists its recording.
TEST_F(RunEventsTest, TheQuitWritesWhatCouldNotBeSavedAndTheNextStartListsWhatStillWasNot) {
  FakeClock clock;
  ScopedClock scoped(clock);
  const fs::path folder = *platform.folders.data / "Recordings";
  // Each call stands for one start of the program: new state over the same recordings folder. The
  // language is fixed because the expected error text is compared in English.
  auto program_run = [&] {
    Settings settings;
    settings.ui_lang = UiLang::En;
    return std::make_shared<Shared>(settings, std::make_shared<Diag>(diag::ReportContext{}, std::nullopt),
                                    sound::SoundSender{}, history::HistoryStore(folder));
  };
  for (bool room_at_quit : {true, false}) {
    SCOPED_TRACE(room_at_quit ? "room at the quit" : "still full at the quit");
    // Without this the second pass would also list the entry saved by the first.
    fs::remove_all(folder);
    auto first = program_run();
    const Entry entry = testing::dictation_not_saved(first->history, 1'700'000'000'123, "words", 3'200);
    {
      // The limit lives in this block alone, so it covers the quit and is lifted before the next
      // start. The exit reports true either way: a failed write does not hold up the quit.
      std::optional<testing::FileSizeLimit> full;
      if (!room_at_quit) full.emplace(10);
      EXPECT_TRUE(on_run_event(*first, {RunEvent::Kind::Exit, 0}));
    }
    first.reset();

    auto next = program_run();
    EXPECT_EQ(history::recover_at_start(*shell_history(next)), 0u);
    // The entry keeps its id, while the rest follows from the recording: 1'700'000'000'123 ms
    // becomes 1'700'000'000 s, and 3'200 samples at 16 kHz give 0.2 s. The words are gone, hence
    // the empty text.
    const Entry lost{entry.id, 1'700'000'000, 0.2, EntryStatus::Failed, std::nullopt,
                     "could not be saved: the app closed before it could be written"};
    EXPECT_EQ(next->history.list_entries(), std::vector<Entry>{room_at_quit ? entry : lost});
  }
}

TEST_F(RunEventsTest, ASecondLaunchShowsTheWindow150MsLater) {
  FakeClock clock;
  ScopedClock scoped(clock);
  // The second launch carries the autostart switch, and the window is shown all the same.
  on_second_launch(shared, {"amber-pelican", "--autostart"}, "/");
  EXPECT_TRUE(logged("ravlen: second launch: showing the window"));
  // The clock may move only once the delay is being slept; advanced earlier, the 150 ms would be
  // counted from the later time. Then 149 ms must show nothing and one more must open the window.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(149));
  EXPECT_FALSE(shell.window("main"));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(eventually([&] { return !window_creation_running() && shell.window("main").has_value(); }));
}

TEST_F(RunEventsTest, PermissionDeniedIsFoundAnywhereInTheChain) {
  const Error denied("open microphone", std::string(platform::kAudioPermissionDenied));
  EXPECT_TRUE(find_permission_denied_in_chain(denied));
  // Here the code sits two levels down, so looking at the outermost error or its direct cause
  // would miss it.
  EXPECT_TRUE(find_permission_denied_in_chain(Error("start recording", Error("stream", denied))));
  EXPECT_FALSE(find_permission_denied_in_chain(Error("start recording", Error("busy", "audio:device_busy"))));
  // The match is on the error code: a message that merely reads like a denial does not count.
  EXPECT_FALSE(find_permission_denied_in_chain(Error("permission denied")));
}

}  // namespace
}  // namespace ravlen::main
