// The finish of a dictation: every outcome of recognition and delivery, and
// what it leaves in the status, the history and the error counts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dictation/dictation_fixture.h"
#include "history/full_disk.h"
#include "history/history_shell.h"
#include "ravlen/files.h"

namespace ravlen::testing {
namespace {

using cloud::CloudFailure;
using cloud::CloudOutcome;
using cloud::CloudTranscript;
using main::PasswordAnswer;
namespace fs = std::filesystem;

// One row of the table: the upper fields script the fixture before the press, the lower ones say
// what must be true after the release. The defaults are a local dictation with a loaded model,
// expected to leave nothing behind, so a row names just what differs. Designated initialisers must
// follow the declaration order, so a new field's place decides where rows may write it.
struct OutcomeCase {
  std::string name;
  // Set-up.
  bool cloud = false;
  bool model = true;
  std::string model_text = "hello world";
  bool crash = false;
  std::vector<float> samples = tone(1.0);
  // Taken in order: the first answer is for the press, the next for the finish, as in
  // password_at_the_end with No and then Yes.
  std::vector<PasswordAnswer> probe;
  std::optional<CloudOutcome> cloud_outcome;  // none: the job never answers
  std::optional<paste::PasteError> paste_error;
  bool answer_stop = true;
  // What it comes to. Texts starting with "t:" are string-table keys.
  std::vector<std::string> pasted;
  std::optional<std::string> last_error;
  std::optional<std::string> last_text;
  std::optional<EntryStatus> entry;
  std::optional<std::string> entry_text;
  std::optional<std::string> entry_error;
  // Holds at most one bucket per row, because the test compares the sum over the buckets with the
  // first count alone.
  std::map<std::string, uint64_t> counts;
  size_t error_cues = 0;
  // Whether the window was raised; the number of times is not compared.
  bool window = false;
  int forgotten = 0;
  int refreshed = 0;
  // A message that must be logged exactly once. Left empty, as in token_refused, the log is not
  // looked at.
  std::string log;
};

// Googletest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

CloudOutcome failure(CloudFailure f) { return CloudOutcome(std::move(f)); }

std::vector<OutcomeCase> outcome_cases() {
  std::vector<OutcomeCase> cases;
  auto add = [&](OutcomeCase c) { cases.push_back(std::move(c)); };
  const std::string hello = "hello world";

  add({.name = "delivered", .pasted = {hello}, .last_text = hello, .entry = EntryStatus::Ok, .entry_text = hello,
       .log = "ravlen: pasted 11 chars"});
  // 0.2 s is under the shortest dictation that is kept: no entry, no error and no error cue, just
  // the log line.
  add({.name = "too_short", .samples = tone(0.2), .log = "ravlen: FinishRecording"});
  // 32,000 zero samples are 2 s at 16 kHz, long enough to blame the microphone. Recognition is
  // skipped, but a failed entry stays in the history.
  add({.name = "silence", .samples = std::vector<float>(32'000, 0.0f), .last_error = "t:mic_no_signal_win",
       .entry = EntryStatus::Failed, .entry_error = "t:mic_no_signal_win", .error_cues = 1, .window = true,
       .log = "ravlen: microphone gave no signal (peak 0.000000), not recognised"});
  // 6,400 zero samples are 0.4 s: too long to be dropped as a tap and too short to be called a
  // dead microphone. It goes through recognition, and the empty result gives an Ok entry with
  // empty text and no paste.
  add({.name = "short_silence_is_recognised", .model_text = "", .samples = std::vector<float>(6'400, 0.0f),
       .entry = EntryStatus::Ok, .entry_text = "", .log = "ravlen: local text 0.00 s after the release"});
  // The field turns into a password field between the press and the finish. The entry begun at the
  // press has to go again, so no entry is expected here, and no last text either.
  add({.name = "password_at_the_end", .probe = {PasswordAnswer::No, PasswordAnswer::Yes},
       .last_error = "t:password_field", .error_cues = 1, .log = "ravlen: password field: not pasted, not saved"});
  // The local model would say "hello world", so the pasted text shows which engine's result was
  // used.
  add({.name = "cloud_text", .cloud = true, .cloud_outcome = CloudOutcome(CloudTranscript{"cloud text", {}, 1.0}),
       .pasted = {"cloud text"}, .last_text = "cloud text", .entry = EntryStatus::Ok, .entry_text = "cloud text",
       .log = "ravlen: pasted 10 chars"});
  // A fallback that works is silent for the user: no last error and no error cue, just the count
  // and the log line.
  add({.name = "busy", .cloud = true, .cloud_outcome = failure(CloudFailure::server("busy", "Try later")),
       .pasted = {hello}, .last_text = hello, .entry = EntryStatus::Ok, .entry_text = hello,
       .counts = {{"cloud:busy", 1}},
       .log = "ravlen: cloud failed (busy: Try later), falling back to the local engine"});
  // The fallback has no model to run. The user sees the offline message, while the count keeps the
  // cloud's own reason, cloud:network.
  add({.name = "no_network_no_model", .cloud = true, .model = false,
       .cloud_outcome = failure(CloudFailure::network("connection refused")),
       .last_error = "t:cloud_offline_no_model", .entry = EntryStatus::Failed,
       .entry_error = "t:cloud_offline_no_model", .counts = {{"cloud:network", 1}}, .error_cues = 1,
       .log = "ravlen: cloud failed (network: connection refused), falling back to the local engine"});
  // The log words the timeout as a network failure, but it is counted in its own bucket,
  // cloud:timeout.
  add({.name = "no_answer_in_25s", .cloud = true, .cloud_outcome = std::nullopt, .pasted = {hello},
       .last_text = hello, .entry = EntryStatus::Ok, .entry_text = hello, .counts = {{"cloud:timeout", 1}},
       .log = "ravlen: cloud failed (network: cloud timed out), falling back to the local engine"});
  // Here the fallback also delivers, yet the error is shown, since a refused token would fail the
  // next dictation too. The token is forgotten and the account state refreshed, once each.
  add({.name = "token_refused", .cloud = true, .cloud_outcome = failure(CloudFailure::server("auth", "auth (401)")),
       .pasted = {hello}, .last_error = "t:cloud_failed", .last_text = hello, .entry = EntryStatus::Ok,
       .entry_text = hello, .counts = {{"cloud:auth", 1}}, .forgotten = 1, .refreshed = 1});
  // A transcript can carry text and a failure together. The text is delivered as usual and the
  // failure goes to the last error and the counts, but not into the entry, whose error stays
  // empty.
  add({.name = "trailing_error",
       .cloud = true,
       .cloud_outcome = CloudOutcome(CloudTranscript{"cloud text", CloudFailure::server("too_long", "Too long"), 3}),
       .pasted = {"cloud text"},
       .last_error = "Too long",
       .last_text = "cloud text",
       .entry = EntryStatus::Ok,
       .entry_text = "cloud text",
       .counts = {{"cloud:too_long", 1}},
       .refreshed = 1});
  // Unlike busy, this refusal does not fall back: a model is loaded and still nothing is pasted. A
  // message that merely repeats the code is replaced by the string-table text; the next row shows
  // a real message passed on unchanged.
  add({.name = "in_use", .cloud = true, .cloud_outcome = failure(CloudFailure::server("in_use", "in_use")),
       .last_error = "t:cloud_in_use", .entry = EntryStatus::Failed, .entry_error = "t:cloud_in_use",
       .counts = {{"other", 1}}, .error_cues = 1, .refreshed = 1});
  add({.name = "in_use_with_a_message", .cloud = true,
       .cloud_outcome = failure(CloudFailure::server("in_use", "Dictating on your laptop")),
       .last_error = "Dictating on your laptop", .entry = EntryStatus::Failed,
       .entry_error = "Dictating on your laptop", .counts = {{"other", 1}}, .error_cues = 1, .refreshed = 1,
       .log = "ravlen: dictation failed: Dictating on your laptop"});
  // The paste fails after the text was handed over, so the fake still records it. The text stays
  // on the clipboard and remains the last text, and the entry is Ok because recognition itself
  // succeeded.
  add({.name = "elevated_window", .paste_error = paste::PasteError{paste::kCodeElevated, "elevated"},
       .pasted = {hello}, .last_error = "t:paste_elevated", .last_text = hello, .entry = EntryStatus::Ok,
       .entry_text = hello, .counts = {{"other", 1}}, .error_cues = 1, .window = true,
       .log = "ravlen: not pasted (11 chars on the clipboard): t:paste_elevated"});
  // Compare with elevated_window: the entry keeps its text here too, but there is no last text and
  // the window is not raised.
  add({.name = "input_unavailable",
       .paste_error = paste::PasteError{paste::kCodeInput, "input simulation: unavailable"}, .pasted = {hello},
       .last_error = "input simulation: unavailable", .entry = EntryStatus::Ok, .entry_text = hello,
       .counts = {{"paste:input", 1}}, .error_cues = 1,
       .log = "ravlen: dictation failed: input simulation: unavailable"});
  // A crash of the local engine is shown and stored in the entry, but adds nothing to the error
  // counts.
  add({.name = "local_crash", .crash = true, .last_error = "local recognition crashed", .entry = EntryStatus::Failed,
       .entry_error = "local recognition crashed", .error_cues = 1,
       .log = "ravlen: dictation failed: local recognition crashed"});
  // The recorder never answers the stop: the entry and the audio it wrote stay.
  add({.name = "stop_unanswered", .answer_stop = false, .last_error = "t:mic_stopped", .entry = EntryStatus::Failed,
       .entry_error = "t:mic_stopped", .error_cues = 1, .window = true,
       .log = "ravlen: recorder did not answer the stop in 3s"});
  return cases;
}

class Outcomes : public DictationFixture, public ::testing::WithParamInterface<OutcomeCase> {
 protected:
  // "t:key" (whole, or after ": ") becomes the key's English text.
  std::optional<std::string> text(const std::optional<std::string>& s) {
    if (!s) return s;
    // For "ravlen: not pasted (11 chars on the clipboard): t:paste_elevated" the part up to and
    // including ": " is kept (at + 2) and the key starts behind "t:" (at + 4). Text without a key,
    // such as "Too long", comes back unchanged.
    size_t at = s->rfind(": t:");
    if (at != std::string::npos) return s->substr(0, at + 2) + en(s->substr(at + 4));
    if (s->rfind("t:", 0) == 0) return en(s->substr(2));
    return s;
  }
};

TEST_P(Outcomes, StatusHistoryCountsAndCues) {
  const OutcomeCase& c = GetParam();
  make(c.cloud ? cloud_settings() : local_settings());
  // Without a model the phase is set by hand, and the test expects to find the same phase again at
  // the end.
  if (c.model) load_model(c.model_text, c.crash);
  else *shared->phase.lock() = Phase::NoModel;
  recorder->script.samples = c.samples;
  recorder->script.answer_stop = c.answer_stop;
  probe_answers.assign(c.probe.begin(), c.probe.end());
  // The outcomes are set before the press, because a cloud job is started by the press and not by
  // the release.
  cloud_jobs.outcome = c.cloud_outcome;
  paste.outcome = c.paste_error;

  press(0);
  // The release blocks until the cloud wait runs out on the fake clock, so something else has to
  // move that clock. The pusher holds off until the recorder has answered the stop; otherwise the
  // 3 s limit for the stop could expire first and the row would test the wrong failure.
  if (c.cloud && !c.cloud_outcome) {
    ClockPusher push(clock, [&] { return recorder->answered_stops.load() > 0; });
    release(2000);
  } else {
    release(2000);
  }

  EXPECT_EQ(paste.pasted(), c.pasted);
  EXPECT_EQ(last_error(), text(c.last_error));
  EXPECT_EQ(last_text(), c.last_text);
  std::vector<Entry> kept = entries();
  if (c.entry) {
    // An assertion that ends the test, since the lines below read kept[0].
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].status, *c.entry);
    EXPECT_EQ(kept[0].text, c.entry_text);
    EXPECT_EQ(kept[0].error, text(c.entry_error));
    // The duration follows from the samples recorded, not from how long the key was held: 16,000
    // samples are 1.0 s although the key was down for 2 s.
    EXPECT_NEAR(kept[0].duration_s, static_cast<double>(c.samples.size()) / 16'000, 1e-9);
    if (c.last_text) { EXPECT_EQ(*shared->last_text_id.lock(), kept[0].id); }
  } else {
    // The streamed part is evaluated only when the check fails, so kept[0] is not read from an
    // empty list.
    EXPECT_TRUE(kept.empty()) << kept[0].id;
  }
  for (const auto& [bucket, n] : c.counts) EXPECT_EQ(counted(bucket), n) << bucket;
  // The sum catches a failure counted in a second bucket, which the loop above would miss. For
  // busy it must be 1, and 0 for a row without counts.
  uint64_t total = 0;
  for (const auto& [bucket, n] : shared->diag->snapshot_counts().counts) total += n;
  EXPECT_EQ(total, c.counts.empty() ? 0 : c.counts.begin()->second);
  EXPECT_EQ(cues("Error"), c.error_cues);
  EXPECT_EQ(cues("Stop"), 1u);
  EXPECT_EQ(window_raised() > 0, c.window);
  EXPECT_EQ(forgotten.load(), c.forgotten);
  EXPECT_EQ(refreshed.load(), c.refreshed);
  if (!c.log.empty()) { EXPECT_EQ(count_log(*text(c.log)), 1u) << *text(c.log); }
  EXPECT_EQ(phase(), c.model ? Phase::Ready : Phase::NoModel);
  EXPECT_FALSE(shared->partial.lock()->has_value());
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Outcomes, ::testing::ValuesIn(outcome_cases()),
                         [](const auto& info) { return info.param.name; });

// Adds the history page's commands to the fixture, so that deletes and undos can be mixed with
// running dictations.
class FinishMends : public DictationFixture {
 protected:
  fs::path recordings() const { return platform.dir / "Recordings"; }
  // The names in the history folder that belong to the id.
  std::vector<std::string> files_of(const std::string& id) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. The dot
    // after the id keeps "10" from matching "100.wav".
    for (const auto& f : fs::directory_iterator(recordings(), ec))
      if (f.path().filename().string().rfind(id + ".", 0) == 0) names.push_back(f.path().filename().string());
    return names;
  }
  // Deletes the entry as the page's command does; its expiry worker waits on
  // the fake clock.
  void delete_entry(const std::string& id) {
    // Counted before the delete, so the wait below ends when this delete's worker is asleep. If
    // the clock were advanced before that, the worker would begin its wait too late and sleep on.
    const int sleeping = clock.sleepers();
    history::delete_entry(history_app, id);
    ASSERT_TRUE(clock.wait_for_sleepers(sleeping + 1));
  }
  // Runs out the undo window and waits for the expiry workers to end.
  void run_out_undo_window() {
    clock.advance(history::kUndoWindow);
    // Each expiry worker holds a reference to history_app while it runs, so a count of 1 means
    // that they have ended. A test must not keep a copy of the pointer itself.
    EXPECT_TRUE(eventually([&] { return history_app.use_count() == 1; }));
  }
  // Hides the fixture's make. The history shell is built from the shared state, so this has to
  // come second, and again after each new make.
  void make(Settings settings) {
    DictationFixture::make(std::move(settings));
    history_app = main::shell_history(shared);
  }

  std::shared_ptr<main::ShellHistory> history_app;
};

TEST_F(FinishMends, TheAudioOfAStopWithoutAnswerIsKeptWithItsHeaderRepaired) {
  make(local_settings());
  load_model();
  recorder->script.answer_stop = false;
  hold(0, 2000);
  std::vector<Entry> kept = entries();
  ASSERT_EQ(kept.size(), 1u);
  Result<std::vector<float>> audio = shared->history.load_audio(kept[0].id);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  EXPECT_EQ(audio->size(), 16'000u);
  std::string bytes = files::read_file(platform.dir / "Recordings" / (kept[0].id + ".wav"), 1 << 20).value();
  // A 44-byte WAV header and 16,000 samples of two bytes each.
  ASSERT_EQ(bytes.size(), 44u + 32'000u);
  // The length 4 is given because the literal contains zero bytes, which would otherwise end the
  // string early.
  EXPECT_EQ(bytes.substr(40, 4), std::string("\x00\x7d\x00\x00", 4));  // data size 32000
}

// The first repair uses what was on disk when the stop timed out. If the recorder then writes
// more, header and duration must be set a second time, and an entry deleted in the meantime must
// not come back through that repair.
TEST_F(FinishMends, AStopAnsweredLateSetsTheHeaderAndTheDurationAgain) {
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted before the recorder let go" : "kept");
    make(local_settings());
    load_model();
    recorder->script.answer_stop = false;
    const long t = deleted ? 100'000 : 0;
    hold(t, 2000);
    ASSERT_FALSE(entries().empty());
    const Entry mended = entries()[0];  // the newest
    const std::string id = mended.id;
    ASSERT_DOUBLE_EQ(mended.duration_s, 1.0);
    if (deleted) history::delete_all(*history_app);
    // The recorder comes back, writes half a second more, then lets go.
    const int answered = recorder->answered_stops.load();
    recorder->resume_stop(tone(0.5));
    ASSERT_TRUE(eventually([&] { return recorder->answered_stops.load() > answered; }));
    // The late answer is acted on when the loop ticks, not when the recorder gives it.
    loop->tick();
    if (deleted) {
      EXPECT_TRUE(files_of(id).empty());
      EXPECT_TRUE(entries().empty());
      continue;
    }
    std::string bytes = files::read_file(recordings() / (id + ".wav"), 1 << 20).value();
    // 32,000 bytes from the first second and 16,000 from the half second after it, hence 1.5 s and
    // 24,000 samples below.
    ASSERT_EQ(bytes.size(), 44u + 48'000u);
    EXPECT_EQ(bytes.substr(40, 4), std::string("\x80\xbb\x00\x00", 4));  // data size 48000
    std::optional<Entry> kept = shared->history.load_entry(id);
    ASSERT_TRUE(kept);
    EXPECT_DOUBLE_EQ(kept->duration_s, 1.5);
    // The late audio does not turn the failure into a success: status and error stay as the
    // unanswered stop left them.
    EXPECT_EQ(kept->status, EntryStatus::Failed);
    EXPECT_EQ(kept->error, en("mic_stopped"));
    EXPECT_EQ(shared->history.load_audio(id).value().size(), 24'000u);
  }
}

// Crosses both ways of deleting with the three ways a recording can end. The finish still holds
// the entry's id and must not write its files anew.
TEST_F(FinishMends, AnEntryDeletedWhileItRecordsStaysDeleted) {
  enum class End { Release, Cancel, StopUnanswered };
  struct Case {
    const char* name;
    bool all;
    End end;
  };
  const Case cases[] = {
      {"delete all, then release", true, End::Release},
      {"delete all, then Esc Esc", true, End::Cancel},
      {"delete all, then a stop without answer", true, End::StopUnanswered},
      {"delete, then release", false, End::Release},
      {"delete, then Esc Esc", false, End::Cancel},
      {"delete, then a stop without answer", false, End::StopUnanswered},
  };
  long t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(local_settings());
    load_model();
    recorder->script.answer_stop = c.end != End::StopUnanswered;
    t += 100'000;
    // Compared as a difference, so pastes from earlier cases do not matter.
    const size_t pasted = paste.pasted().size();
    press(t);
    ASSERT_TRUE(loop->entry());
    const std::string id = loop->entry()->id;
    if (c.all)
      history::delete_all(*history_app);
    else
      delete_entry(id);
    if (c.end == End::Cancel) {
      // The second Esc, 100 ms after the first, cancels. The release that follows finds nothing to
      // end, so CancelRecording stays the last action.
      key(t + 500, hotkey::HotkeyEvent::Esc);
      key(t + 600, hotkey::HotkeyEvent::Esc);
      release(t + 700);
      ASSERT_EQ(actions().back(), "CancelRecording");
    } else {
      release(t + 2000);
    }
    EXPECT_EQ(files_of(id), std::vector<std::string>{});
    EXPECT_TRUE(entries().empty());
    if (c.end == End::Release) {
      // The words still reach the focused window.
      EXPECT_EQ(paste.pasted().size(), pasted + 1);
      EXPECT_EQ(paste.pasted().back(), "hello world");
      EXPECT_EQ(last_text(), "hello world");
      // The last text has no entry to point to, so its id is empty rather than that of the deleted
      // entry.
      EXPECT_EQ(*shared->last_text_id.lock(), std::nullopt);
    }
    if (!c.all) {
      // Undo must refuse as well: there is no finished recording to bring back. The expiry worker
      // is still waiting and is run out before the next case.
      EXPECT_FALSE(history::undo_delete(*history_app, id));
      EXPECT_TRUE(entries().empty());
      run_out_undo_window();
    }
  }
}

TEST_F(FinishMends, UndoingAnOlderDeleteKeepsTheNewerDictationsText) {
  make(local_settings());
  load_model("first words");
  hold(0, 2000);
  ASSERT_EQ(entries().size(), 1u);
  const std::string first = entries()[0].id;
  delete_entry(first);
  // Deleting the entry that supplied the last text clears that text too; the undo would normally
  // put it back.
  EXPECT_EQ(last_text(), std::nullopt);

  load_model("second words");
  hold(2500, 2000);
  const std::optional<std::string> second = *shared->last_text_id.lock();
  ASSERT_TRUE(second);
  ASSERT_NE(*second, first);

  // The undo brings back the entry but must not bring back its text, because a newer dictation has
  // set the last text since.
  EXPECT_TRUE(history::undo_delete(*history_app, first));
  EXPECT_EQ(last_text(), "second words");
  EXPECT_EQ(*shared->last_text_id.lock(), second);
  EXPECT_FALSE(shared->pending_undo.lock()->has_value());
  EXPECT_EQ(entries().size(), 2u);
  run_out_undo_window();
  // The end of the undo window must not clear the newer text either.
  EXPECT_EQ(last_text(), "second words");
}

// A finish without an entry of its own must not write its result into the entry before it. The
// whole list is compared, so a changed text, status or duration would show.
TEST_F(FinishMends, ADictationWithoutAnEntryLeavesTheEarlierEntryAlone) {
  make(local_settings());
  load_model();
  hold(0, 2000);
  std::vector<Entry> first = entries();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].status, EntryStatus::Ok);

  // Into a password field (no entry), then a tap too short to keep.
  probe_answers = {PasswordAnswer::Yes, PasswordAnswer::Yes};
  hold(3000, 2000);
  recorder->script.samples = tone(0.1);
  probe_answers = {PasswordAnswer::Yes, PasswordAnswer::No};
  hold(6000, 1000);
  EXPECT_EQ(entries(), first);
}

// The answer at the press decides before audio goes anywhere: the recording runs, but neither a
// cloud job nor a live engine gets it, and no entry is made.
TEST_F(FinishMends, APasswordFieldGetsNoCloudJobAndNoLiveEngine) {
  for (bool cloud : {true, false}) {
    SCOPED_TRACE(cloud ? "cloud" : "local");
    make(cloud ? cloud_settings() : local_settings());
    load_model();
    probe_answers = {PasswordAnswer::Yes};
    int jobs = cloud_jobs.started.load();
    const long t = cloud ? 0 : 10'000;
    press(t);
    EXPECT_EQ(phase(), Phase::Recording);
    EXPECT_EQ(cloud_jobs.started.load(), jobs);
    EXPECT_FALSE(loop->has_cloud_job());
    EXPECT_FALSE(loop->has_local_job());
    EXPECT_FALSE(recorder->live_engine.load());
    EXPECT_TRUE(entries().empty());
    release(t + 2000);
    EXPECT_TRUE(paste.pasted().empty());
    EXPECT_EQ(last_error(), en("password_field"));
  }
}

TEST_F(FinishMends, AKeyReleasedDuringASlowStartIsATap) {
  // The microphone takes half a second to open; the release came 100 ms
  // after the press.
  make(local_settings());
  load_model();
  recorder->script.start_delay = 500ms;
  press(0);
  // The event carries the time the key was let go. Measured by that, the hold is 100 ms and counts
  // as a tap; measured when the loop gets to it, after the slow start, it would be at least 500 ms
  // and end the recording.
  loop->handle(DictationEvent{hotkey::HotkeyEvent::Released, t0 + 100ms});
  EXPECT_EQ(actions(), (std::vector<std::string>{"StartRecording", "HandsFree"}));
  EXPECT_EQ(phase(), Phase::HandsFree);

  // A lone modifier tapped for 150 ms, taken 400 ms after the press.
  Settings lone = local_settings();
  lone.hotkey = "AltGr";
  make(lone);
  load_model();
  applog::clear_for_tests();
  press(10'000);
  at(10'400);
  // Handled at 10,400 but released at 10,150, so the hold is 150 ms. With a lone modifier the
  // recording starts hands-free in one action, without a StartRecording before it.
  loop->handle(DictationEvent{hotkey::HotkeyEvent::Released, t0 + 10'150ms});
  EXPECT_EQ(actions(), std::vector<std::string>{"StartHandsFree"});
  EXPECT_EQ(phase(), Phase::HandsFree);
}

// Two reasons to end arrive together, the refusal and a dead microphone. The first one handled
// must end the dictation, so each cue, count and message appears once.
TEST_F(FinishMends, TheInUseRefusalEndsTheDictationOnce) {
  make(cloud_settings());
  load_model();
  cloud_jobs.early = CloudFailure::server("in_use", "in_use");
  press(0);
  ASSERT_TRUE(loop->has_cloud_job());
  // The microphone fails in the same tick.
  recorder->mic->active = true;
  {
    // The inner block lets go of the mutex before the tick, in which the loop has to see the
    // error.
    std::lock_guard l(recorder->mic->error_mutex);
    recorder->mic->stream_error = "gone";
  }
  tick(100);
  EXPECT_EQ(count_log("ravlen: cloud in use elsewhere, recording stopped"), 1u);
  EXPECT_EQ(actions(), std::vector<std::string>{"StartRecording"});
  // The recording is cancelled rather than stopped, so nothing is recognised. The cancel is
  // carried out on another thread, hence the wait.
  EXPECT_TRUE(eventually([&] { return recorder->cancels.load() == 1; }));
  EXPECT_EQ(recorder->stops.load(), 0);
  EXPECT_EQ(last_error(), en("cloud_in_use"));
  EXPECT_EQ(counted("other"), 1u);
  EXPECT_EQ(cues("Stop"), 0u);
  EXPECT_EQ(cues("Error"), 1u);
  EXPECT_EQ(window_raised(), 1);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(phase(), Phase::Ready);
  EXPECT_FALSE(loop->has_cloud_job());
  tick(200);  // the slot is not looked at again
  EXPECT_EQ(counted("other"), 1u);
}

TEST_F(FinishMends, PartialTextsOfAJobLetGoAreNotShown) {
  make(cloud_settings());
  load_model();
  press(0);
  cloud_jobs.partial("live words");
  EXPECT_EQ(*shared->partial.lock(), "live words");
  key(500, hotkey::HotkeyEvent::Esc);
  key(600, hotkey::HotkeyEvent::Esc);
  ASSERT_EQ(actions().back(), "CancelRecording");
  EXPECT_FALSE(shared->partial.lock()->has_value());
  // Empties the queue, so the check below sees just what the late words would send.
  shell.take_events();
  cloud_jobs.partial("late words");
  EXPECT_FALSE(shared->partial.lock()->has_value());
  EXPECT_TRUE(shell.take_events().empty());

  // A job given up after 25 s.
  release(700);
  // With no outcome the second job does not answer and is given up at its time limit.
  cloud_jobs.outcome.reset();
  press(1000);
  {
    // The count may not be zero after the first dictation, so the pusher waits for a rise above
    // this value.
    const int answered = recorder->answered_stops.load();
    ClockPusher push(clock, [&] { return recorder->answered_stops.load() > answered; });
    release(3000);
  }
  ASSERT_EQ(count_log("ravlen: cloud failed (network: cloud timed out), falling back to the local engine"), 1u);
  cloud_jobs.partial("very late words");
  EXPECT_FALSE(shared->partial.lock()->has_value());
}

// A dictation on a disk that fills up: the words are still pasted, the
// history shows the dictation with its text and a note that it could not be
// saved (never as recording), a restart
// finds nothing to call interrupted, and once there is room the entry is
// written with its text.
TEST_F(FinishMends, AFullDiskKeepsThePasteAndTheTextAndIsNoCrashAfterARestart) {
  const fs::path folder = platform.dir / "Recordings";
  for (bool full_at_start : {false, true}) {
    SCOPED_TRACE(full_at_start ? "full from the start" : "full during the recording");
    // Clears what the first round left, so each round can expect exactly one entry.
    fs::remove_all(folder);
    applog::clear_for_tests();
    make(local_settings());
    load_model();
    {
      // From the start: not even the audio file's header fits. During the
      // recording: the entry as recording fits, its audio and its end do not.
      const long t = full_at_start ? 10'000 : 0;
      std::optional<FileSizeLimit> limit;
      // 10 bytes are less than the 44-byte WAV header, so not even that can be written.
      if (full_at_start) limit.emplace(10);
      press(t);
      if (!full_at_start) {
        ASSERT_EQ(entries().size(), 1u);
        // One byte more than the entry needs while recording. The finished entry also holds the
        // text and is longer, so saving it fails, and one second of audio does not fit either.
        limit.emplace(fs::file_size(folder / (entries()[0].id + ".json")) + 1);
      }
      release(t + 2000);
    }
    ASSERT_FALSE(paste.pasted().empty());
    EXPECT_EQ(paste.pasted().back(), "hello world");
    EXPECT_EQ(count_log("ravlen: pasted 11 chars"), 1u);
    EXPECT_EQ(last_text(), "hello world");
    EXPECT_TRUE(entries().empty()) << "no entry left saying recording";

    // The rows for the page include the entry that exists only in memory, while entries() above
    // reads what is on disk.
    std::vector<Entry> rows = main::history_rows(*shared);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, EntryStatus::Ok);
    // The size limit fails with "File too large", unlike a disk that is really full; that wording
    // is checked at the end of the test.
    EXPECT_EQ(rows[0].error, "could not be saved: File too large");
    EXPECT_EQ(rows[0].text, "hello world");
    const std::string id = rows[0].id;
    EXPECT_EQ(count_log("ravlen: history: entry " + id + " not saved: write " + (folder / id).string() +
                        ".json.tmp: File too large"),
              1u);
    if (full_at_start) {
      EXPECT_EQ(count_log("ravlen: history: no recording file: write " + (folder / id).string() + ".wav: File too large"),
                1u);
    }
    // From the start there is no audio file at all, not even an empty one.
    EXPECT_EQ(fs::exists(folder / (id + ".wav")), !full_at_start);

    // A restart: nothing was cut off by a crash.
    history::HistoryStore restarted(folder);
    // In the second case of the loop order, where the entry as recording did reach the disk, it
    // must have been removed. Otherwise the restart would report it as interrupted.
    EXPECT_TRUE(restarted.recover_interrupted().empty());

    // Room again: the entry is written, with its text.
    shared->history.save_unsaved();
    std::vector<Entry> kept = entries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].status, EntryStatus::Ok);
    EXPECT_EQ(kept[0].text, "hello world");
    // Once saved, the entry is listed from disk alone: no second row and no note left over.
    EXPECT_EQ(main::history_rows(*shared), kept);
  }
  // The reason in both languages when the disk itself is full.
  const Error full = files::os_error("write x.json.tmp", ENOSPC);
  EXPECT_EQ(main::not_saved_note(UiLang::En, full), "could not be saved: disk full");
  EXPECT_EQ(main::not_saved_note(UiLang::Ru, full), "не удалось сохранить: диск заполнен");
}

// An empty recording file that no entry names is removed at a start; one
// with audio in it, or one that is not a regular file, stays.
TEST_F(FinishMends, AnEmptyRecordingWithoutAnEntryIsRemovedAtAStart) {
  const fs::path folder = platform.dir / "Recordings";
  fs::create_directories(folder);
  // The assertion returns from the lambda, not from the test, which is why the lambda yields
  // nothing.
  auto put = [&](const std::string& name, size_t size) {
    ASSERT_TRUE(files::write_atomic(folder / name, std::string(size, '\1')).ok());
  };
  put("10.wav", 0);
  // 44 bytes are a header without audio and count as empty; 46 bytes hold one sample of two bytes
  // and are kept.
  put("11.wav", 44);
  put("12.wav", 46);
  put("13.wav", 0);
  put("13.json", 0);  // named by an entry file, readable or not
  // Opening a FIFO for reading blocks until a writer comes, so the clean-up has to look at the
  // file type first.
  ASSERT_EQ(::mkfifo((folder / "14.wav").c_str(), 0600), 0);
  history::HistoryStore store(folder);
  EXPECT_TRUE(store.recover_interrupted().empty());
  for (const auto& [name, stays] : std::vector<std::pair<std::string, bool>>{
           {"10.wav", false}, {"11.wav", false}, {"12.wav", true}, {"13.wav", true}, {"14.wav", true}}) {
    // symlink_status looks at the name itself without opening it, so the FIFO cannot block the
    // check.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / name)), stays) << name;
  }
}

}  // namespace
}  // namespace ravlen::testing
