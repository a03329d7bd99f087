/*
 * Runs the history steps against real files in a test folder and checks what each leaves on disk,
 * in memory and in the log. The steps reach their state through a fake application, which counts
 * the calls they make back to it. A deletion starts a worker that sleeps on a fake clock until the
 * undo window ends, so a test deletes, waits for the sleeper, advances the clock, then waits for
 * the event that reports the expiry. Event counts run from the start of a test, and the expected
 * numbers include the events of undos and expiries.
 */
#include "history/history_upkeep.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "history/full_disk.h"
#include "ravlen/applog.h"
#include "ravlen/files.h"
#include "ravlen/thread.h"
#include "test_support.h"

namespace ravlen::history {
namespace {

namespace fs = std::filesystem;

// The application as the history steps see it: the state they touch, and a
// record of the events they send.
class FakeApp final : public HistoryApp {
 public:
  explicit FakeApp(fs::path folder) : store(std::move(folder)) {}

  // The members are passed by position. last_text and last_text_id have the same type, so swapping
  // them would still compile and only show up as failing tests.
  HistoryState state() override {
    return HistoryState{store, settings, last_text, last_text_id, undo, recovered, deletions};
  }
  // Expiry workers call this from their own threads while the test thread may be waiting in
  // wait_events, hence the lock and the notification.
  void emit_history(const std::optional<std::string>& id) override {
    std::lock_guard l(mutex_);
    events.push_back(id);
    cv_.notify_all();
  }
  void publish_state() override {
    std::lock_guard l(mutex_);
    ++published;
  }
  void show_main_window() override {
    std::lock_guard l(mutex_);
    ++shown;
  }
  std::string lost_entry_note() override { return "could not be saved: lost"; }

  // Waits (for real, bounded) until n "history" events have been sent.
  bool wait_events(size_t n) {
    // The count is a total, not the number of new events, so one sent before the wait began still
    // satisfies it. The bound turns a lost event into a failed test instead of a hang.
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
  size_t event_count() {
    std::lock_guard l(mutex_);
    return events.size();
  }

  HistoryStore store;
  Guarded<Settings> settings{"settings"};
  Guarded<std::optional<std::string>> last_text{"last text"};
  Guarded<std::optional<std::string>> last_text_id{"last text id"};
  Guarded<std::optional<PendingUndo>> undo{"undo"};
  Guarded<std::vector<Entry>> recovered{"recovered"};
  Guarded<Deletions> deletions{"deletions"};
  // One item per emit_history call, in order. A null item is an event that names no entry, such as
  // the one set_history_days sends.
  std::vector<std::optional<std::string>> events;
  int published = 0;
  int shown = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Matches part of a line, so the text may be a fragment. That also means "pruned 1" would be found
// in "pruned 10".
bool logged(std::string_view line) {
  for (const std::string& l : applog::snapshot()) {
    if (l.find(line) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> ids_of(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  for (const Entry& e : entries) ids.push_back(e.id);
  return ids;
}

class HistoryUpkeepTest : public ::testing::Test {
 protected:
  // The log outlives a single test. Without clearing it, a check that something was not logged
  // could trip over a line from an earlier test in the same process.
  HistoryUpkeepTest() { applog::clear_for_tests(); }

  fs::path folder() const { return *platform_.folders.data / "Recordings"; }

  // Writes both files of an entry directly, without going through the store. The audio is filled
  // with 0x01 from the first byte, so it has no valid header, and the duration is given as 1.0
  // whatever the audio length. The start-up test relies on both to show that recovery rewrites
  // them. It returns void because the ASSERT macros need that.
  void put(const std::string& id, int64_t started_at, EntryStatus status = EntryStatus::Ok,
           size_t wav_data_bytes = 4) {
    fs::create_directories(folder());
    Entry e{id, started_at, 1.0, status, "text " + id, std::nullopt};
    ASSERT_TRUE(files::write_atomic(folder() / (id + ".json"), entry_text(e)).ok());
    ASSERT_TRUE(files::write_atomic(folder() / (id + ".wav"), std::string(kWavHeaderSize + wav_data_bytes, '\1')).ok());
  }
  // The entry's text is the last dictation's text.
  void make_last(const std::string& id) {
    *app_->last_text.lock() = "text " + id;
    *app_->last_text_id.lock() = id;
  }
  // Lets `workers` sleeping expiry workers reach the end of their window and
  // waits until the page has had `events` events in all.
  void run_out_undo_window(int workers, size_t events) {
    // The workers must be asleep before the clock moves. One that began its sleep after the
    // advance would wait for a further window, and its event would not come.
    ASSERT_TRUE(clock_.wait_for_sleepers(workers));
    clock_.advance(kUndoWindow);
    ASSERT_TRUE(app_->wait_events(events));
  }
  // Copies the record out so that the lock is released before the comparison. A pair of empty
  // strings stands for no record.
  std::pair<std::string, std::string> undo_held() {
    auto undo = app_->undo.lock();
    return *undo ? std::pair{(*undo)->id, (*undo)->text} : std::pair<std::string, std::string>{};
  }
  bool has(const std::string& name) const { return fs::exists(folder() / name); }

  // The order of these members matters: app_ is built from folder(), which reads platform_, and
  // both scoped_clock_ and now_ need clock_ to exist first.
  testing::FakePlatform platform_;
  FakeClock clock_;
  ScopedClock scoped_clock_{clock_};
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>(folder());
  const int64_t now_ = clock_.unix_seconds();
};

// With 7 days the cutoff is now minus 604,800 seconds. An entry exactly on it stays, one a second
// older goes with its audio, and one still marked as recording stays even at 100 weeks.
TEST_F(HistoryUpkeepTest, PruningKeepsTheCutoffAndRecordings) {
  const int64_t week = 7 * 86'400;
  put("at-cutoff", now_ - week);
  put("second-older", now_ - week - 1);
  put("old-recording", now_ - 100 * week, EntryStatus::Recording);
  put("new", now_);
  // No retention means no pruning, however old the entries are.
  EXPECT_EQ(app_->store.prune_expired(std::nullopt, now_), 0u);
  EXPECT_EQ(app_->store.prune_expired(7, now_), 1u);
  EXPECT_EQ(ids_of(app_->store.list_entries()), (std::vector<std::string>{"new", "at-cutoff", "old-recording"}));
  EXPECT_FALSE(has("second-older.wav"));
}

TEST_F(HistoryUpkeepTest, SettingTheRetention) {
  // With one day of retention, an age of 86,400 seconds is just kept and 86,401 is just pruned.
  put("recent", now_ - 86'400);
  put("old", now_ - 86'401);
  put("ancient", now_ - 9'000'000);
  put("recording", now_ - 9'000'000, EntryStatus::Recording);
  struct Case {
    std::optional<uint32_t> days;
    std::optional<uint32_t> stored;
    std::vector<std::string> left;
  };
  // The cases share one folder, so the one that prunes has to come last. Zero days is stored as no
  // limit, not as a cutoff of now. "recording" and "ancient" have the same start time, and the
  // expected order puts the greater id first.
  const Case cases[] = {
      {0, std::nullopt, {"recent", "old", "recording", "ancient"}},
      {std::nullopt, std::nullopt, {"recent", "old", "recording", "ancient"}},
      {1, 1, {"recent", "recording"}},
  };
  size_t events = 0;
  for (const Case& c : cases) {
    set_history_days(*app_, c.days);
    EXPECT_EQ(app_->settings.lock()->history_days, c.stored);
    EXPECT_EQ(Settings::load().history_days, c.stored);  // saved
    EXPECT_EQ(ids_of(app_->store.list_entries()), c.left);
    // One event and one publish per call, even when the setting stays the same and nothing is
    // pruned.
    EXPECT_EQ(app_->event_count(), ++events);
    EXPECT_EQ(app_->events.back(), std::nullopt);
    EXPECT_EQ(app_->published, static_cast<int>(events));
  }
  // "old" and "ancient" went in the last case. The two calls that pruned nothing must not log a
  // count.
  EXPECT_TRUE(logged("ravlen: history: pruned 2"));
  EXPECT_FALSE(logged("pruned 0"));
}

TEST_F(HistoryUpkeepTest, TheHistoryThreadPrunesAtOnceThenHourly) {
  app_->settings.lock()->history_days = 1;
  put("old", now_ - 2 * 86'400);
  put("fresh", now_);
  std::atomic<bool> stop{false};
  // The thread gets its own share of the application but only a pointer to stop, so stop has to
  // live until the join.
  auto thread = spawn_named("ravlen-history", [app = app_, &stop] { history_thread_main(app, &stop); });
  ASSERT_TRUE(thread.ok());
  // Once the thread sleeps, its first pruning is finished and the files can be checked without a
  // race.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_FALSE(has("old.json"));
  EXPECT_TRUE(has("fresh.json"));
  // A day later by the calendar "fresh" is out of the retention too, but the
  // thread only looks again when its hour is up.
  clock_.set_wall(clock_.wall() + std::chrono::hours(24));
  EXPECT_TRUE(has("fresh.json"));
  clock_.advance(std::chrono::hours(1));
  // The pruning sends no event to wait for, so the file is polled in real time, for about ten
  // seconds at most.
  for (int i = 0; i < 10'000 && has("fresh.json"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(has("fresh.json"));
  // The thread must be asleep again before stop is set. It sleeps on the fake clock, so the flag
  // alone would not wake it; the advance below does, and then the join can return.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  stop = true;
  clock_.advance(std::chrono::hours(1));
  thread->join();
  EXPECT_TRUE(logged("ravlen: history: pruned 1"));
  // Unlike set_history_days, the hourly pruning tells the page nothing and publishes no state.
  EXPECT_TRUE(app_->events.empty());
  EXPECT_EQ(app_->published, 0);
}

TEST_F(HistoryUpkeepTest, DeletingAnotherEntryKeepsTheLastText) {
  put("a", 1);
  put("b", 2);
  make_last("b");
  delete_entry(app_, "a");
  // A deletion first renames both files with a .del ending, which is what makes the undo possible.
  EXPECT_TRUE(has("a.json.del"));
  EXPECT_TRUE(has("a.wav.del"));
  // The undo record holds the last dictation's text only. Entry "a" is not the last one, so there
  // is nothing to set aside.
  EXPECT_FALSE(app_->undo.lock()->has_value());
  EXPECT_EQ(*app_->last_text.lock(), "text b");
  EXPECT_TRUE(undo_delete(*app_, "a"));
  EXPECT_TRUE(has("a.json"));
  EXPECT_TRUE(has("a.wav"));
  EXPECT_EQ(*app_->last_text.lock(), "text b");
  EXPECT_EQ(*app_->last_text_id.lock(), "b");
  EXPECT_TRUE(logged("ravlen: history: delete undone"));
  // One event from the delete and one from the undo. The third one, awaited below, comes from the
  // expiry, which reports even when it has nothing to purge.
  EXPECT_EQ(app_->event_count(), 2u);
  EXPECT_EQ(app_->published, 2);
  // The worker's expiry finds nothing to purge.
  run_out_undo_window(1, 3);
  EXPECT_EQ(ids_of(app_->store.list_entries()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(HistoryUpkeepTest, DeletingTheLastDictationSetsItsTextAside) {
  put("a", 1);
  make_last("a");
  *app_->recovered.lock() = {Entry{"a", 1, 1, EntryStatus::Interrupted, {}, {}}};
  delete_entry(app_, "a");
  EXPECT_EQ(*app_->last_text.lock(), std::nullopt);
  EXPECT_EQ(*app_->last_text_id.lock(), std::nullopt);
  // The text moves from last_text into the undo record, and the undo below moves it back together
  // with its id.
  EXPECT_EQ(undo_held(), (std::pair<std::string, std::string>{"a", "text a"}));
  EXPECT_TRUE(app_->recovered.lock()->empty());
  EXPECT_TRUE(undo_delete(*app_, "a"));
  EXPECT_EQ(*app_->last_text.lock(), "text a");
  EXPECT_EQ(*app_->last_text_id.lock(), "a");
  EXPECT_FALSE(app_->undo.lock()->has_value());
  EXPECT_TRUE(has("a.json"));
  // Lets the worker report its expiry before the fixture's clock goes away.
  run_out_undo_window(1, 3);
}

TEST_F(HistoryUpkeepTest, EachExpiryPurgesItsOwnEntry) {
  put("a", 1);
  put("b", 2);
  make_last("a");
  delete_entry(app_, "a");
  delete_entry(app_, "b");
  // Both workers went to sleep at the same fake time, so one advance ends both windows. Two
  // deletes and two expiries make four events.
  run_out_undo_window(2, 4);
  EXPECT_FALSE(app_->undo.lock()->has_value());  // the record still named a
  EXPECT_TRUE(fs::is_empty(folder()));
  // Once purged, the entry cannot come back, and the failed undo must not restore its text either.
  EXPECT_FALSE(undo_delete(*app_, "a"));
  EXPECT_EQ(*app_->last_text.lock(), std::nullopt);
  EXPECT_EQ(app_->event_count(), 5u);  // a failed undo still tells the page
  EXPECT_FALSE(logged("delete undone"));
}

// Timeline in fake seconds: deleted at 0, undone and deleted again at 3, first window over by 6,
// second by 9. This works only while kUndoWindow is more than three seconds and at most six.
TEST_F(HistoryUpkeepTest, AnEarlierExpiryLeavesALaterDeletionOfTheSameEntryAlone) {
  put("a", 1);
  make_last("a");
  delete_entry(app_, "a");
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::seconds(3));
  EXPECT_TRUE(undo_delete(*app_, "a"));
  delete_entry(app_, "a");
  // Two sleepers, because the undo does not end the first deletion's worker.
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  clock_.advance(std::chrono::seconds(3));  // the first deletion's window ends
  // Delete, undo, delete and the first expiry make four events. That expiry has to see that the
  // entry now belongs to a later deletion and leave both the files and the undo record.
  ASSERT_TRUE(app_->wait_events(4));
  EXPECT_TRUE(has("a.json.del"));
  EXPECT_EQ(undo_held(), (std::pair<std::string, std::string>{"a", "text a"}));
  clock_.advance(std::chrono::seconds(3));  // the second one's ends
  ASSERT_TRUE(app_->wait_events(5));
  EXPECT_FALSE(has("a.json.del"));
  EXPECT_FALSE(app_->undo.lock()->has_value());
}

TEST_F(HistoryUpkeepTest, DeleteWithoutAnEntryFileRemovesOutright) {
  put("a", 1);
  fs::remove(folder() / "a.json");
  delete_entry(app_, "a");
  // With no entry file to bring back, the audio is removed at once instead of being renamed. The
  // worker still runs: the delete, the failed undo and the expiry make the three events awaited
  // below.
  EXPECT_FALSE(has("a.wav"));
  EXPECT_FALSE(has("a.wav.del"));
  EXPECT_FALSE(undo_delete(*app_, "a"));
  run_out_undo_window(1, 3);
}

TEST_F(HistoryUpkeepTest, DeleteAllForgetsEverything) {
  put("a", 1);
  put("b", 2);
  make_last("b");
  *app_->undo.lock() = PendingUndo{"c", "text c"};
  *app_->recovered.lock() = {Entry{"a", 1, 1, EntryStatus::Interrupted, {}, {}}};
  // The result counts entries in the history, here "a" and "b". The undo record planted for "c"
  // has no files and is not counted, but it must be cleared as well.
  EXPECT_EQ(delete_all(*app_), 2u);
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_EQ(*app_->last_text.lock(), std::nullopt);
  EXPECT_EQ(*app_->last_text_id.lock(), std::nullopt);
  EXPECT_FALSE(app_->undo.lock()->has_value());
  EXPECT_TRUE(app_->recovered.lock()->empty());
  EXPECT_TRUE(logged("ravlen: history: deleted all (2)"));
  // One event for the whole call, not one per entry.
  EXPECT_EQ(app_->event_count(), 1u);
  EXPECT_EQ(app_->published, 1);
}

TEST_F(HistoryUpkeepTest, StartUpSettlesInterruptedDictations) {
  put("empty", 10, EntryStatus::Recording, 0);
  put("one-second", 20, EntryStatus::Recording, 32'000);
  // 16,001 bytes hold 8,000 whole 16-bit samples and a stray byte. At 16,000 samples a second that
  // is 0.5 seconds, which must replace the 1.0 in the entry file.
  put("older", 5, EntryStatus::Recording, 16'001);
  put("no-audio", 30, EntryStatus::Recording);
  fs::remove(folder() / "no-audio.wav");
  put("done", 40);
  put("deleted", 50);
  // Called on the store itself, so no worker is started. This is how a deletion looks when the
  // application stopped before its window ended.
  ASSERT_TRUE(app_->store.soft_delete("deleted"));

  // Only the two recordings that hold audio count. The header-only one and the one without an
  // audio file are removed, and the leftover deletion is purged.
  EXPECT_EQ(recover_at_start(*app_), 2u);
  EXPECT_EQ(ids_of(*app_->recovered.lock()), (std::vector<std::string>{"one-second", "older"}));
  EXPECT_EQ(app_->recovered.lock()->at(0),
            (Entry{"one-second", 20, 1.0, EntryStatus::Interrupted, "text one-second", std::nullopt}));
  EXPECT_DOUBLE_EQ(app_->recovered.lock()->at(1).duration_s, 0.5);
  EXPECT_EQ(ids_of(app_->store.list_entries()), (std::vector<std::string>{"done", "one-second", "older"}));
  EXPECT_EQ(app_->store.load_entry("one-second")->status, EntryStatus::Interrupted);
  auto wav = files::read_file(folder() / "one-second.wav", 1 << 24).value();
  auto h = wav_header(32'000);
  EXPECT_EQ(wav.substr(0, kWavHeaderSize), std::string(h.begin(), h.end()));
  for (const char* gone : {"empty.json", "empty.wav", "no-audio.json", "deleted.json.del", "deleted.wav.del"}) {
    EXPECT_FALSE(has(gone)) << gone;
  }
  EXPECT_TRUE(logged("ravlen: history: 2 interrupted dictation(s) found"));
  // The window is shown once, not once for each dictation found.
  EXPECT_EQ(app_->shown, 1);
  EXPECT_TRUE(app_->events.empty());

  // Deleting the newer one leaves the older one to report.
  delete_entry(app_, "one-second");
  EXPECT_EQ(ids_of(*app_->recovered.lock()), std::vector<std::string>{"older"});
  run_out_undo_window(1, 2);
}

TEST_F(HistoryUpkeepTest, StartUpWithNothingInterruptedStaysQuiet) {
  put("done", 40);
  EXPECT_EQ(recover_at_start(*app_), 0u);
  EXPECT_TRUE(app_->recovered.lock()->empty());
  EXPECT_EQ(app_->shown, 0);
  EXPECT_FALSE(logged("interrupted dictation"));
}

// An entry that could not be written (a full disk) is deleted, brought back
// and deleted for good as one on disk is; deleted, it is never written.
TEST_F(HistoryUpkeepTest, AnUnsavedEntryIsDeletedAndBroughtBackAsAFileIs) {
  // Only in memory, or newer in memory than its file.
  for (bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk ? "an older file" : "in memory only");
    fs::remove_all(folder());
    put("a", 1);
    // Leaves the audio alone on disk, so that the entry saved below exists in memory only.
    if (!on_disk) fs::remove(folder() / "a.json");
    const Entry newer{"a", 1, 1.0, EntryStatus::Ok, "newer text", std::nullopt};
    {
      // While this is in scope a file cannot grow past 10 bytes, so the entry's write fails and
      // the store keeps the entry as unsaved.
      testing::FileSizeLimit full(10);
      ASSERT_FALSE(app_->store.save_entry(newer).ok());
    }
    make_last("a");
    // The application lives on across both rounds of the loop, so the counts below are relative to
    // this one.
    const size_t events = app_->event_count();

    delete_entry(app_, "a");
    EXPECT_FALSE(app_->store.has_entry("a"));
    EXPECT_EQ(app_->store.find_entry("a"), std::nullopt);
    EXPECT_TRUE(app_->store.unsaved().empty());
    EXPECT_TRUE(has("a.wav.del"));
    EXPECT_EQ(undo_held(), (std::pair<std::string, std::string>{"a", "text a"}));
    app_->store.save_unsaved();  // room again: a deleted entry stays unwritten
    EXPECT_EQ(has("a.json"), false);

    EXPECT_TRUE(undo_delete(*app_, "a"));
    EXPECT_EQ(app_->store.find_entry("a"), newer);
    ASSERT_EQ(app_->store.unsaved().size(), 1u);
    EXPECT_TRUE(has("a.wav"));
    EXPECT_EQ(*app_->last_text_id.lock(), "a");
    app_->store.save_unsaved();  // still tried again, as before the delete
    EXPECT_EQ(app_->store.load_entry("a"), newer);
    // Delete, undo and expiry. The expiry must leave the restored entry alone.
    run_out_undo_window(1, events + 3);

    // Deleted again, with its write still failing, until the window ends.
    {
      testing::FileSizeLimit full(10);
      ASSERT_FALSE(app_->store.save_entry(Entry{"a", 1, 1.0, EntryStatus::Ok, "newest", std::nullopt}).ok());
    }
    delete_entry(app_, "a");
    // The second delete is the fourth event and its expiry the fifth. Only one worker sleeps here,
    // since the first has already run out.
    run_out_undo_window(1, events + 5);
    EXPECT_FALSE(undo_delete(*app_, "a"));
    app_->store.save_unsaved();
    EXPECT_TRUE(fs::is_empty(folder()));
  }
}

// Delete all while a dictation records on a full disk: its entry, kept in
// memory only, goes too, and the end of the dictation writes nothing.
TEST_F(HistoryUpkeepTest, DeleteAllTakesTheEntryOfADictationStillRecording) {
  put("old", 1);
  std::optional<HistoryRecording> rec;
  {
    // The audio file's header fits, the entry does not.
    testing::FileSizeLimit full(kWavHeaderSize + 2);
    rec = start_dictation_entry(*app_, 1'700'000'000'000);
    ASSERT_TRUE(rec.has_value());
    ASSERT_EQ(app_->store.unsaved().size(), 1u);
    // Counts the old entry on disk and the unsaved one. The dictation still holds its audio file
    // open at this point.
    EXPECT_EQ(delete_all(*app_), 2u);
  }
  EXPECT_TRUE(app_->store.unsaved().empty());
  Entry& entry = rec->entry;
  // Both late steps of the dictation, closing the audio and storing the text, must be refused
  // because the entry is gone. Otherwise a deleted dictation would reappear.
  EXPECT_FALSE(write_dictation_entry(*app_, entry.id, [&](const HistoryStore& h) {
    h.finish_recording(entry, std::move(rec->wav));
  }));
  EXPECT_FALSE(write_dictation_entry(*app_, entry.id, [&](const HistoryStore& h) {
    h.set_result(entry, std::string("late words"));
  }));
  app_->store.save_unsaved();
  EXPECT_TRUE(fs::is_empty(folder()));
}

// A recording that holds audio but has no entry (its entry was never
// written) is listed at start as failed with the note, and from then on is
// an entry like any other.
TEST_F(HistoryUpkeepTest, StartUpListsRecordingsLeftWithoutAnEntry) {
  fs::create_directories(folder());
  auto wav = [&](const std::string& name, size_t data_bytes) {
    ASSERT_TRUE(files::write_atomic(folder() / name, std::string(kWavHeaderSize + data_bytes, '\1')).ok());
  };
  wav("1700000000999.wav", 32'000);   // the id's milliseconds
  wav("1700000005000-2.wav", 16'000);  // a second dictation in that millisecond
  wav("note.wav", 3);                  // another name: the file's time
  // Sets the access and modification times, so the start time expected for "note" is known.
  const timeval long_ago[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimes((folder() / "note.wav").c_str(), long_ago), 0);
  wav("empty.wav", 0);
  wav("has-entry.wav", 64);
  const Entry kept{"has-entry", 1'699'999'999, 0.5, EntryStatus::Ok, "kept", std::nullopt};
  ASSERT_TRUE(files::write_atomic(folder() / "has-entry.json", entry_text(kept)).ok());
  // This name, with its underscore, is not accepted as an id, so the file is neither listed nor
  // removed. The link below is left alone too.
  wav("bad_id.wav", 64);
  fs::create_symlink(folder() / "1700000000999.wav", folder() / "7.wav");

  // The result counts interrupted dictations only. Recordings listed without an entry appear in
  // the log and the history, and do not bring up the window.
  EXPECT_EQ(recover_at_start(*app_), 0u);
  EXPECT_TRUE(logged("ravlen: history: 3 recording(s) without an entry listed"));
  EXPECT_EQ(app_->shown, 0);
  const std::string note = app_->lost_entry_note();
  // Newest first. The milliseconds in the name are cut to whole seconds, so 1700000000999 becomes
  // 1,700,000,000. The 3 data bytes of "note" hold one whole sample, hence 1/16,000 of a second.
  EXPECT_EQ(app_->store.list_entries(),
            (std::vector<Entry>{
                Entry{"1700000005000-2", 1'700'000'005, 0.5, EntryStatus::Failed, std::nullopt, note},
                Entry{"1700000000999", 1'700'000'000, 1.0, EntryStatus::Failed, std::nullopt, note},
                kept,
                Entry{"note", 1'600'000'000, 1.0 / 16'000.0, EntryStatus::Failed, std::nullopt, note},
            }));
  auto header = files::read_file(folder() / "1700000000999.wav", 1 << 20).value().substr(0, kWavHeaderSize);
  auto want = wav_header(32'000);
  EXPECT_EQ(header, std::string(want.begin(), want.end()));
  EXPECT_FALSE(has("empty.wav"));
  EXPECT_TRUE(has("bad_id.wav"));
  EXPECT_TRUE(fs::is_symlink(folder() / "7.wav"));
  EXPECT_FALSE(has("7.json"));
  EXPECT_EQ(app_->store.load_audio("1700000000999").value().size(), 16'000u);

  // A soft-deleted entry keeps its recording to itself.
  wav("deleted.wav", 64);
  // The .del file's name is enough to claim the recording; its content here is not a real entry.
  ASSERT_TRUE(files::write_atomic(folder() / "deleted.json.del", "{}").ok());
  EXPECT_EQ(app_->store.list_unlisted_recordings(note), 0u);
  EXPECT_FALSE(has("deleted.json"));

  // Pruned as any entry is; deleted as any entry is.
  EXPECT_EQ(app_->store.prune_expired(30, now_), 1u);
  EXPECT_FALSE(has("note.wav"));
  delete_entry(app_, "1700000000999");
  EXPECT_TRUE(has("1700000000999.wav.del"));
  run_out_undo_window(1, 2);
  EXPECT_FALSE(has("1700000000999.wav.del"));
}

}  // namespace
}  // namespace ravlen::history
