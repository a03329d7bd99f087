// The dictation loop's key handling and timers: scripts of key events and
// timer passes at fake times, and what the loop made of them.
#include <gtest/gtest.h>

#include "dictation/dictation_fixture.h"

namespace ravlen::testing {
namespace {

using hotkey::HotkeyEvent;

// One scripted input. ms is an absolute fake time since the test began, not a delay after the step
// before, so the steps of a case must be in rising order: the clock only moves forward, and a
// smaller time would run at the current one.
struct Step {
  long ms;
  enum Op { Press, Release, Esc, Chord, Tick } op;
};

// A script and what must be true once its last step is done. actions is the complete ordered list,
// so an extra action fails a case as much as a lost one.
struct KeyCase {
  std::string name;
  std::string binding;
  std::vector<Step> steps;
  std::vector<std::string> actions;
  Phase phase;
  std::optional<EntryStatus> entry;  // the one entry's status; none: no entry kept
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages rather than the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// The lone-modifier rows show that a tap is measured from the press, not from the start of the
// recording. AltGr starts recording at the 200 ms tick, and a release at 350 ms finishes although
// only 150 ms were recorded, while Ctrl+KeyQ released at 150 ms goes hands-free. A chord has three
// outcomes for AltGr: at 50 ms nothing has started, at 800 ms the recording is discarded, and at
// 1200 ms it is ignored and the release finishes. Two Escs 2000 ms apart cancel; 2100 ms apart the
// second only warns again.
const std::vector<KeyCase> kKeyCases = {
    {"hold", "Ctrl+KeyQ", {{0, Step::Press}, {5000, Step::Release}},
     {"StartRecording", "FinishRecording"}, Phase::Ready, EntryStatus::Ok},
    {"auto_repeat", "Ctrl+KeyQ", {{0, Step::Press}, {100, Step::Press}, {200, Step::Press}, {5000, Step::Release}},
     {"StartRecording", "FinishRecording"}, Phase::Ready, EntryStatus::Ok},
    {"tap_then_press_again", "Ctrl+KeyQ",
     {{0, Step::Press}, {150, Step::Release}, {1000, Step::Press}, {1100, Step::Release}},
     {"StartRecording", "HandsFree", "FinishRecording"}, Phase::Ready, EntryStatus::Ok},
    {"lone_modifier_150ms", "AltGr", {{0, Step::Press}, {100, Step::Tick}, {150, Step::Release}},
     {"StartHandsFree"}, Phase::HandsFree, EntryStatus::Recording},
    {"lone_modifier_250ms", "AltGr", {{0, Step::Press}, {100, Step::Tick}, {200, Step::Tick}, {250, Step::Release}},
     {"StartRecording", "HandsFree"}, Phase::HandsFree, EntryStatus::Recording},
    {"lone_modifier_350ms", "AltGr",
     {{0, Step::Press}, {100, Step::Tick}, {200, Step::Tick}, {300, Step::Tick}, {350, Step::Release}},
     {"StartRecording", "FinishRecording"}, Phase::Ready, EntryStatus::Ok},
    // No pass between the press and a release after the deadline: the
    // recording starts first, then the release is a tap.
    {"lone_modifier_release_after_deadline", "AltGr", {{0, Step::Press}, {260, Step::Release}},
     {"StartRecording", "HandsFree"}, Phase::HandsFree, EntryStatus::Recording},
    {"lone_modifier_chord_50ms", "AltGr", {{0, Step::Press}, {50, Step::Chord}, {100, Step::Release}},
     {}, Phase::Ready, std::nullopt},
    {"lone_modifier_chord_800ms", "AltGr",
     {{0, Step::Press}, {200, Step::Tick}, {800, Step::Chord}, {900, Step::Release}},
     {"StartRecording", "DiscardRecording"}, Phase::Ready, std::nullopt},
    {"lone_modifier_chord_1200ms", "AltGr",
     {{0, Step::Press}, {200, Step::Tick}, {1200, Step::Chord}, {1500, Step::Release}},
     {"StartRecording", "FinishRecording"}, Phase::Ready, EntryStatus::Ok},
    {"chord_100ms", "Ctrl+KeyQ", {{0, Step::Press}, {100, Step::Chord}, {200, Step::Release}},
     {"StartRecording", "CancelRecording"}, Phase::Ready, std::nullopt},
    {"esc_esc", "Ctrl+KeyQ", {{0, Step::Press}, {1000, Step::Esc}, {3000, Step::Esc}, {4000, Step::Release}},
     {"StartRecording", "EscWarning", "CancelRecording"}, Phase::Ready, EntryStatus::Cancelled},
    {"esc_twice_too_slow", "Ctrl+KeyQ",
     {{0, Step::Press}, {1000, Step::Esc}, {3100, Step::Esc}, {4000, Step::Release}},
     {"StartRecording", "EscWarning", "EscWarning", "FinishRecording"}, Phase::Ready, EntryStatus::Ok},
    {"esc_while_idle", "Ctrl+KeyQ", {{0, Step::Esc}, {100, Step::Release}}, {}, Phase::Ready, std::nullopt},
};

class KeyScripts : public DictationFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyScripts, ActionsPhaseAndHistory) {
  const KeyCase& c = GetParam();
  Settings settings;
  settings.engine = Engine::Local;
  settings.hotkey = c.binding;
  // make comes before load_model, because it creates the shared state that the recogniser and the
  // Ready phase are written into.
  make(settings);
  load_model();
  for (const Step& s : c.steps) {
    switch (s.op) {
      case Step::Press: press(s.ms); break;
      case Step::Release: release(s.ms); break;
      case Step::Esc: key(s.ms, HotkeyEvent::Esc); break;
      case Step::Chord: key(s.ms, HotkeyEvent::Chord); break;
      case Step::Tick: tick(s.ms); break;
    }
  }
  // The actions are read back from the log, which the fixture's constructor clears, so they are
  // this case's alone.
  EXPECT_EQ(actions(), c.actions);
  EXPECT_EQ(phase(), c.phase);
  std::vector<Entry> kept = entries();
  // A hands-free case ends with its recording still running, so its entry is already listed with
  // the status Recording. A discard, or a chord's cancel at 100 ms, leaves no entry, whereas the
  // cancel by two Escs keeps one.
  if (c.entry) {
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].status, *c.entry);
    if (*c.entry == EntryStatus::Ok) { EXPECT_EQ(kept[0].text, "hello world"); }
    // The duration follows the fake clock, from the press at 0 to the second Esc at 3000 ms. It is
    // neither the one second of samples in the recorder's script nor the release at 4000 ms.
    if (*c.entry == EntryStatus::Cancelled) { EXPECT_DOUBLE_EQ(kept[0].duration_s, 3.0); }
  } else {
    EXPECT_TRUE(kept.empty());
  }
  // Text is pasted exactly when the script reached FinishRecording, so the expected paste is
  // derived from the actions and not listed in each row.
  const bool finished = std::count(c.actions.begin(), c.actions.end(), "FinishRecording") > 0;
  EXPECT_EQ(paste.pasted(), finished ? std::vector<std::string>{"hello world"} : std::vector<std::string>{});
  // Only a cancel sounds the error; a discard is silent.
  EXPECT_EQ(cues("Error"), std::count(c.actions.begin(), c.actions.end(), "CancelRecording"));
}

// The case name becomes the end of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, KeyScripts, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return info.param.name; });

class DictationTimers : public DictationFixture {};

TEST_F(DictationTimers, ReleaseLostByTheHookFinishesAfterThreeTicksWithTheKeyUp) {
  make(local_settings());
  load_model();
  // This replaces the binding from the settings with a single key whose physical state the test
  // can set. It must follow make, which builds a new shared state.
  shared->hotkey.set(std::make_shared<hotkey::HotkeyState>(*hotkey::Hotkey::parse("F9")));
  constexpr uint32_t kF9 = 0x78;
  key_state.keys.set_down(kF9, true);
  press(0);
  tick(100);
  key_state.keys.set_down(kF9, false);
  tick(200);
  tick(300);
  key_state.keys.set_down(kF9, true);  // a tick with the key down starts the count again
  tick(400);
  key_state.keys.set_down(kF9, false);
  tick(500);
  tick(600);
  // The ticks at 200 and 300 ms counted two with the key up, the one at 400 ms reset the count,
  // and 500 and 600 ms made two again. Without the reset the recording would have ended at 500 ms.
  EXPECT_EQ(actions(), std::vector<std::string>{"StartRecording"});
  tick(700);
  EXPECT_EQ(actions(), (std::vector<std::string>{"StartRecording", "FinishRecording"}));
  EXPECT_EQ(count_log("ravlen: hotkey no longer physically held, finishing"), 1u);
  EXPECT_EQ(paste.pasted(), std::vector<std::string>{"hello world"});
  // The release that comes late does nothing.
  release(800);
  EXPECT_EQ(actions().size(), 2u);
}

TEST_F(DictationTimers, TheLimitWarnsOnceAt540sAndFinishesAt600s) {
  make(local_settings());
  load_model();
  press(0);
  // The last tick here is at 599 900 ms, one step short of the limit, so the checks below also
  // prove that the recording does not end early. The flag stays set through all the later ticks
  // while the log line must appear once.
  for (long ms = 100; ms < 600'000; ms += 100) tick(ms);
  EXPECT_EQ(count_log("ravlen: one minute of the dictation limit left"), 1u);
  EXPECT_TRUE(shared->limit_warn.load());
  EXPECT_EQ(actions(), std::vector<std::string>{"StartRecording"});
  tick(600'000);
  EXPECT_EQ(count_log("ravlen: dictation limit 600 s reached, finishing"), 1u);
  EXPECT_EQ(actions(), (std::vector<std::string>{"StartRecording", "FinishRecording"}));
  // The warning flag belongs to the running dictation and has to be cleared at its end, or it
  // would still be set for the next one.
  EXPECT_FALSE(shared->limit_warn.load());
  EXPECT_EQ(phase(), Phase::Ready);
  // The key's release, long after, starts nothing.
  release(601'000);
  EXPECT_EQ(actions().size(), 2u);
}

TEST_F(DictationTimers, HandsFreeSilenceCancelsWithoutSpeechAndFinishesAfterIt) {
  for (bool spoke : {false, true}) {
    SCOPED_TRACE(spoke ? "speech, then silence" : "no speech at all");
    // Both rounds share one log, and actions and count_log read all of it, so the first round's
    // lines would be counted in the second.
    applog::clear_for_tests();
    make(local_settings());
    load_model();
    // The fake clock is not set back between rounds. The second starts at 100 000 ms, well past
    // the 300 ms the first one used, so its offsets are real steps forward.
    long t = spoke ? 100'000 : 0;
    press(t);
    release(t + 100);
    ASSERT_EQ(phase(), Phase::HandsFree);
    *recorder->speech->lock() = vad::SpeechState{{}, 30 * 16'000 - 1, 0, 0, spoke};
    tick(t + 200);
    EXPECT_EQ(phase(), Phase::HandsFree);
    // Silence is measured in samples, not by the clock: 30 s at 16 000 samples a second is 480
    // 000. With 479 999 the recording goes on, and one more sample ends it, though only 300 ms of
    // fake time have passed since the press.
    recorder->speech->lock()->samples_seen = 30 * 16'000;
    tick(t + 300);
    EXPECT_EQ(count_log("ravlen: hands-free: 30 s without speech, stopping"), 1u);
    if (spoke) {
      EXPECT_EQ(actions().back(), "FinishRecording");
      EXPECT_NE(last_error(), en("handsfree_silence"));
    } else {
      EXPECT_EQ(actions().back(), "CancelRecording");
      EXPECT_EQ(last_error(), en("handsfree_silence"));
      EXPECT_EQ(cues("Error"), 1u);
    }
    EXPECT_EQ(phase(), Phase::Ready);
    // The loop owns the recorder handle, and the recorder double's thread runs until that handle
    // is gone. The loop therefore has to end before the double is destroyed, or the join in its
    // destructor would wait for ever.
    loop.reset();
  }
}

TEST_F(DictationTimers, AFailingMicrophoneFinishesWhatWasRecorded) {
  make(local_settings());
  load_model();
  press(0);
  recorder->mic->active = true;
  {
    // The inner scope gives the lock back before the tick, which looks at this error on the same
    // thread.
    std::lock_guard l(recorder->mic->error_mutex);
    recorder->mic->stream_error = "device unplugged";
  }
  // No release is ever sent, so the timer pass alone must end the recording.
  tick(100);
  EXPECT_EQ(count_log("ravlen: microphone failed during the recording: Error(\"device unplugged\")"), 1u);
  EXPECT_EQ(actions(), (std::vector<std::string>{"StartRecording", "FinishRecording"}));
  // What was recorded is delivered, then the note replaces any other.
  EXPECT_EQ(paste.pasted(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(last_error(), en("mic_stopped"));
  EXPECT_TRUE(shared->mic_settings.load());
  EXPECT_EQ(window_raised(), 1);
  EXPECT_EQ(cues("Error"), 1u);
}

TEST_F(DictationTimers, EscHintExpiresAfterTwoSecondsWithOnePublish) {
  make(local_settings());
  load_model();
  press(0);
  key(1000, HotkeyEvent::Esc);
  EXPECT_TRUE(shared->esc_hint.lock()->has_value());
  tick(3000);  // exactly 2 s: still shown
  EXPECT_TRUE(shared->esc_hint.lock()->has_value());
  // Taking the events empties the list, so the count after the next tick holds only what the
  // expiry at 2.1 s published.
  shell.take_events();
  tick(3100);
  EXPECT_FALSE(shared->esc_hint.lock()->has_value());
  EXPECT_EQ(count_log("ravlen: esc hint expired, still recording"), 1u);
  EXPECT_EQ(shell.take_events().size(), 1u);
  // The next Esc warns again.
  key(3200, HotkeyEvent::Esc);
  EXPECT_EQ(actions().back(), "EscWarning");
}

// X11 repeats a held key as a press about every 40 ms. Through the loop's
// own passes: a fault that comes while the presses keep coming still ends
// the recording at the next timer pass, not at the release.
TEST_F(DictationTimers, TimersRunWhileAHeldKeyRepeats) {
  struct Case {
    std::string name;
    bool cloud;
    std::function<void()> fault;
    std::string logged;
  };
  // The faults are functions because what they touch does not exist yet: make creates a new
  // recorder for each case, and last_early is set when that case's cloud job starts.
  const std::vector<Case> cases = {
      {"microphone", false,
       [this] {
         recorder->mic->active = true;
         std::lock_guard l(recorder->mic->error_mutex);
         recorder->mic->stream_error = "device unplugged";
       },
       "ravlen: microphone failed during the recording: Error(\"device unplugged\")"},
      {"in_use", true,
       [this] { *cloud_jobs.last_early->lock() = cloud::CloudFailure::server("in_use", "in_use"); },
       "ravlen: cloud in use elsewhere, recording stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applog::clear_for_tests();
    make(c.cloud ? cloud_settings() : local_settings());
    load_model();
    const Instant start = clock.now();
    // Times are offsets from this case's start, since the clock runs on from the case before. The
    // press goes through the channel and pass, not straight to handle as press does, so the loop
    // itself decides when its timers get a turn.
    auto repeat = [&](Duration at) {
      if (clock.now() < start + at) clock.advance(start + at - clock.now());
      events.send(DictationEvent{HotkeyEvent::Pressed, clock.now()});
      EXPECT_TRUE(loop->pass());
    };
    constexpr Duration kRepeat = 40ms, kFaultAt = 3s;
    Duration at{};
    for (; at < kFaultAt; at += kRepeat) repeat(at);
    ASSERT_EQ(phase(), Phase::Recording);
    c.fault();
    // The next timer pass is due at most 100 ms on; the press that comes at
    // or after it runs it.
    for (; at <= kFaultAt + main::kTickInterval + kRepeat && phase() == Phase::Recording; at += kRepeat) repeat(at);
    // With a tick of 100 ms the bound above is 3140 ms, which allows presses at 3000, 3040, 3080
    // and 3120 ms. If the phase is still Recording after those four, the repeats have held up the
    // timers.
    EXPECT_NE(phase(), Phase::Recording);
    EXPECT_EQ(count_log(c.logged), 1u);
    // The key is still held: its further repeats start nothing; a new press
    // after its release does.
    const Duration ended = at;
    for (; at < ended + 1s; at += kRepeat) repeat(at);
    // The counter belongs to this case's recorder, so one means that the 25 repeats in the second
    // after the end started nothing.
    EXPECT_EQ(recorder->starts.load(), 1);
    const std::vector<std::string> done = actions();
    EXPECT_EQ(std::count(done.begin(), done.end(), "StartRecording"), 1);
    events.send(DictationEvent{HotkeyEvent::Released, clock.now()});
    EXPECT_TRUE(loop->pass());
    repeat(at + 1s);
    EXPECT_EQ(recorder->starts.load(), 2);
    loop.reset();
  }
}

class DictationStart : public DictationFixture {};

TEST_F(DictationStart, MicrophoneDeniedOrBrokenLeavesANoteAndNoEntry) {
  struct Case {
    Error error;
    std::string note;
  };
  // The first error carries the permission code one level down, inside an outer error, and must
  // still be reported as a denial. The second has no code, so its own text is filled into the
  // note.
  const std::vector<Case> cases = {
      {Error("open the input stream", Error("access denied", std::string(platform::kAudioPermissionDenied))),
       en("mic_denied")},
      {Error("the microphone did not open"),
       strings::fill(en("mic_open_failed"), "error", "the microphone did not open")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    applog::clear_for_tests();
    make(local_settings());
    load_model();
    // The script is set after make, which replaces the recorder, and before the press that reads
    // it.
    recorder->script.start_error = c.error;
    // The shell lives through all the cases, so its raise count is compared with the value before
    // the press.
    int raised = window_raised();
    press(0);
    EXPECT_EQ(last_error(), c.note);
    EXPECT_TRUE(shared->mic_settings.load());
    EXPECT_EQ(window_raised(), raised + 1);
    EXPECT_EQ(phase(), Phase::Ready);
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(loop->has_local_job());
    EXPECT_EQ(loop->tap().state, hotkey::TapHoldState::State::Idle);
    EXPECT_EQ(cues("Error"), 1u);
    loop.reset();
  }
}

// Both engines are out of reach: the cloud is chosen without an account, and the phase says there
// is no local model. The press raises the window instead of recording, and the tap state is Idle
// again at the end.
TEST_F(DictationStart, WithoutAnEngineNothingStarts) {
  Settings settings = local_settings();
  settings.engine = Engine::Cloud;  // but not signed in
  make(settings);
  *shared->phase.lock() = Phase::NoModel;
  press(0);
  release(1000);
  EXPECT_EQ(recorder->starts.load(), 0);
  EXPECT_EQ(cues("Start"), 0u);
  EXPECT_EQ(window_raised(), 1);
  EXPECT_EQ(count_log("ravlen: engine local"), 0u);
  EXPECT_EQ(loop->tap().state, hotkey::TapHoldState::State::Idle);
}

TEST_F(DictationStart, CloudNeedsTheSettingAndAnAccountNotAProfile) {
  make(cloud_settings());  // signed in, no profile cached
  press(0);
  EXPECT_EQ(count_log("ravlen: engine cloud"), 1u);
  EXPECT_EQ(cloud_jobs.started.load(), 1);
  // The recorder sends no reply to an attach request, so the press can return before the recorder
  // thread has taken the chunk queue. The flag has to be waited for.
  EXPECT_TRUE(eventually([&] { return recorder->live_engine.load(); }));
  EXPECT_EQ(phase(), Phase::Recording);
}

TEST_F(DictationStart, TheMicrophoneOpensAtThePressAndThePasswordCheckAnswersBesideIt) {
  struct Case {
    const char* name;
    bool cloud;
    main::PasswordAnswer answer;
    bool before_release;  // answered on a tick while recording; else only after the release
  };
  const Case cases[] = {
      {"cloud, no password, answered while recording", true, main::PasswordAnswer::No, true},
      {"local, no password, answered while recording", false, main::PasswordAnswer::No, true},
      {"cloud, undecided, answered after the release", true, main::PasswordAnswer::Undecided, false},
      {"cloud, password field", true, main::PasswordAnswer::Yes, true},
      {"local, password field, answered after the release", false, main::PasswordAnswer::Yes, false},
  };
  long t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 10'000;
    make(c.cloud ? cloud_settings() : local_settings());
    // In the cloud cases the local engine is ready too, with a text of its own, so a paste that
    // came from the wrong engine would show.
    load_model(c.cloud ? "unused" : "hello world");
    hold_probe_answers = true;
    held_answers.clear();
    // Cloud jobs, pastes and the history folder carry over from case to case, so these are
    // baselines to count from. The recorder is new each time and its counters start at zero.
    const int jobs = cloud_jobs.started.load();
    const size_t kept = entries().size();
    const size_t pasted = paste.pasted().size();
    press(t);
    tick(t + 100);
    // Recording without waiting for the check, and nothing leaves the
    // recorder before its answer.
    EXPECT_EQ(recorder->starts.load(), 1);
    EXPECT_EQ(phase(), Phase::Recording);
    // This must be an assertion that stops the test, because the answer is sent through element 0
    // further down.
    ASSERT_EQ(held_answers.size(), 1u);
    EXPECT_EQ(cloud_jobs.started.load(), jobs);
    EXPECT_FALSE(loop->has_cloud_job());
    EXPECT_FALSE(loop->has_local_job());
    EXPECT_EQ(entries().size(), kept);

    const bool password = c.answer == main::PasswordAnswer::Yes;
    std::thread late;
    if (c.before_release) {
      held_answers[0].send(c.answer);
      // The answer only lies in its channel until a timer pass picks it up. That pass starts the
      // engine's job and the history entry, or neither for a password field.
      tick(t + 200);
      EXPECT_EQ(loop->has_cloud_job(), c.cloud && !password);
      EXPECT_EQ(loop->has_local_job(), !c.cloud && !password);
      EXPECT_EQ(entries().size(), kept + (password ? 0 : 1));
    } else {
      // The release waits for the answer.
      late = std::thread([&, a = c.answer] {
        // The release blocks this thread until the answer comes, so another thread has to send it.
        // The pause is real time and the fake clock stands still meanwhile, so the question's
        // deadline cannot run out.
        std::this_thread::sleep_for(50ms);
        held_answers[0].send(a);
      });
    }
    // The end's own check answers at once.
    hold_probe_answers = false;
    // Within the check's 1.5 s when the answer is still to come.
    release(t + (c.before_release ? 2000 : 1000));
    if (late.joinable()) late.join();

    EXPECT_EQ(cloud_jobs.started.load(), jobs + (c.cloud && !password ? 1 : 0));
    // No wait is needed here: the attach goes into the same queue ahead of the stop, and the
    // release has already waited for the stop's answer.
    EXPECT_EQ(recorder->attaches.load(), password ? 0 : 1);
    // The check at the end answered No, so the refusal comes from the answer to the question asked
    // at the press. An undecided answer is treated like No and takes the other branch.
    if (password) {
      EXPECT_EQ(paste.pasted().size(), pasted);
      EXPECT_EQ(entries().size(), kept);
      EXPECT_EQ(last_error(), en("password_field"));
    } else {
      const std::string text = c.cloud ? "cloud text" : "hello world";
      ASSERT_EQ(paste.pasted().size(), pasted + 1);
      EXPECT_EQ(paste.pasted().back(), text);
      ASSERT_EQ(entries().size(), kept + 1);
      const Entry newest = entries()[0];
      EXPECT_EQ(newest.text, text);
      // The entry's audio is the whole recording, from the press on.
      Result<std::vector<float>> audio = shared->history.load_audio(newest.id);
      ASSERT_TRUE(audio.ok()) << audio.error().text();
      EXPECT_EQ(audio->size(), recorder->script.samples.size());
    }
    EXPECT_EQ(phase(), Phase::Ready);
    loop.reset();
  }
}

TEST_F(DictationStart, MutedPrefixFollowsTheSoundSet) {
  for (auto [set, mute] : {std::pair{SoundSet::Pup, 2426.0 / 22050 + 0.120}, std::pair{SoundSet::Off, 0.0}}) {
    Settings settings = local_settings();
    settings.sound_set = set;
    make(settings);
    load_model();
    press(0);
    // The expected mute for Pup is 2426 / 22050 + 0.120, about 0.230 s, and zero with the sounds
    // off. last_mute is a plain field, readable here because the recorder thread writes it before
    // answering the start that the press waits for.
    EXPECT_NEAR(std::chrono::duration<double>(recorder->last_mute).count(), mute, 1e-6);
    loop.reset();
  }
}

TEST_F(DictationStart, KeysWhileRecognisingAreDroppedButAltStillGetsTheDummyTap) {
  Settings settings = local_settings();
  settings.hotkey = "Alt+KeyQ";
  make(settings);
  load_model();
  *shared->phase.lock() = Phase::Transcribing;
  press(0);
  // The paste worker counts taps on its own thread, so the test has to wait for the number to
  // arrive.
  EXPECT_TRUE(eventually([&] { return paste.dummy_taps.load() == 1; }));
  EXPECT_EQ(recorder->starts.load(), 0);
  EXPECT_TRUE(actions().empty());

  // Presses queued while a dictation is recognised are gone afterwards.
  *shared->phase.lock() = Phase::Ready;
  press(100);
  // press and release call the loop directly, so these two events stay in the channel while the
  // dictation runs. They stand for keys hit during recognition, and the finish at 2000 ms has to
  // throw them away.
  events.send(DictationEvent{HotkeyEvent::Released, clock.now()});
  events.send(DictationEvent{HotkeyEvent::Pressed, clock.now()});
  release(2000);
  EXPECT_EQ(actions(), (std::vector<std::string>{"StartRecording", "FinishRecording"}));
  EXPECT_TRUE(eventually([&] { return paste.dummy_taps.load() == 2; }));
  {
    // The passes now find an empty queue and wait on the fake clock, which this helper keeps
    // moving.
    ClockPusher push(clock);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(loop->pass());
  }
  // Had the queued press survived, the passes would have handled it and a second start would be
  // counted.
  EXPECT_EQ(recorder->starts.load(), 1);
}

}  // namespace
}  // namespace ravlen::testing
