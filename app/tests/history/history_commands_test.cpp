// The history commands through the dispatch: listing, delete with its undo
// window, delete all, copy, play and recognise again on a real history
// folder; and a re-recognition that ends after its entry was deleted.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>

#include "history/full_disk.h"
#include "history/history_shell.h"
#include "history/retry_worker.h"
#include "program/command_fixture.h"

namespace ravlen::main {
namespace {

using json::Json;

// The retry worker is set through a free function, outside the fixture's own state, so it is
// cleared here. One test's worker captures a local latch by reference and must not be called once
// that test is over.
struct HistoryCommandsTest : ::testing::Test, testing::CommandFixture {
  ~HistoryCommandsTest() override { set_history_retry_worker(nullptr); }
};

TEST_F(HistoryCommandsTest, ListGivesTheNewest200AndDeleteAllRemovesEverything) {
  // The ids are the start times in milliseconds, one second apart. The newest, i = 249, is
  // 1700000249000; with 200 rows listed the last one is i = 50, which gives 1700000050000 below.
  for (int i = 0; i < 250; ++i) add_entry(1'700'000'000'000 + int64_t{i} * 1'000, "text " + std::to_string(i), 16);
  auto listed = call("history_list");
  ASSERT_TRUE(listed.resolved);
  Json list = Json::parse(listed.json);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0], shared->history.load_entry("1700000249000")->serialize());
  EXPECT_EQ(list[199]["id"], "1700000050000");
  // Pins the exact text a row is sent as: key order, the start in whole seconds, and null spelled
  // out for no error. The 16 samples at 16 kHz make the 0.001 s.
  EXPECT_EQ(list[0].dump(), R"({"id":"1700000249000","started_at":1700000249,"duration_s":0.001,"status":"ok",)"
                            R"("text":"text 249","error":null})");
  EXPECT_TRUE(shell.take_events().empty());  // listing changes nothing

  *shared->last_text.lock() = "text 249";
  *shared->last_text_id.lock() = "1700000249000";
  *shared->recovered.lock() = {shared->history.load_entry("1700000000000").value()};
  // The count is 250, not 200: the cap on the listing does not limit what is deleted. The last
  // text, its id and the recovered entries must go too, or they would refer to dictations that no
  // longer exist.
  EXPECT_EQ(call("history_delete_all"), resolved(250));
  EXPECT_EQ(data_files(), (std::map<std::string, std::string>{{"Recordings", "<dir>"}}));
  EXPECT_FALSE(shared->last_text.lock()->has_value());
  EXPECT_FALSE(shared->last_text_id.lock()->has_value());
  EXPECT_TRUE(shared->recovered.lock()->empty());
  EXPECT_TRUE(logged("ravlen: history: deleted all (250)"));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"history", "status"}));
  EXPECT_EQ(call("history_list"), resolved(Json::array()));
}

TEST_F(HistoryCommandsTest, UndoWorksInsideTheSixSecondsOnly) {
  // Two entries, so that the second half can show that deleting one which is not the last
  // dictation leaves the last text alone.
  Entry last = add_entry(2'000'000, "the last dictation");
  Entry older = add_entry(1'000'000, "an older one");
  *shared->last_text.lock() = "the last dictation";
  *shared->last_text_id.lock() = last.id;

  // Inside the window: the entry, the last text and its id come back.
  EXPECT_EQ(call("history_delete", {{"id", last.id}}), resolved(nullptr));
  EXPECT_FALSE(shared->history.has_entry(last.id));
  EXPECT_EQ(snapshot()["last_text"], nullptr);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"history", "status"}));
  // The delete leaves a worker sleeping out the undo window. The test waits until it sleeps before
  // moving the time on, because a worker that started its sleep after the advance would count its
  // six seconds from a later moment. Five seconds keep the undo inside the window.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(call("history_undo", {{"id", last.id}}), resolved(true));
  EXPECT_EQ(shared->history.load_entry(last.id), last);
  EXPECT_EQ(*shared->last_text.lock(), "the last dictation");
  EXPECT_EQ(*shared->last_text_id.lock(), last.id);
  EXPECT_EQ(log_count("ravlen: history: delete undone"), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"history", "status"}));

  // After the window the files are gone: false, no log line, still an event and a publish.
  EXPECT_EQ(call("history_delete", {{"id", older.id}}), resolved(nullptr));
  EXPECT_EQ(*shared->last_text.lock(), "the last dictation");  // not the last dictation
  // Two sleepers, because the worker of the first delete has slept only five of its six seconds
  // and the undo did not end it. The next advance lets both finish.
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == 2; }));
  clock.advance(std::chrono::seconds(6));
  // The workers hold references to the shared state, so a count of one means that both have ended.
  // Only then are their events dropped, which leaves just those of the failed undo to be compared
  // below.
  ASSERT_TRUE(testing::eventually([&] { return shared.use_count() == 1; }));
  shell.take_events();
  EXPECT_EQ(call("history_undo", {{"id", older.id}}), resolved(false));
  EXPECT_EQ(log_count("ravlen: history: delete undone"), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"history", "status"}));
  EXPECT_EQ(data_files().count("Recordings/" + older.id + ".json.del"), 0u);
  // The restored entry also outlived the end of its own delete's worker, which found nothing left
  // to purge.
  EXPECT_EQ(shared->history.list_entries(), std::vector<Entry>{last});
}

TEST_F(HistoryCommandsTest, CopyPutsTheTextOnTheClipboard) {
  Entry plain = add_entry(1'000, "hello world");
  Entry cyrillic = add_entry(2'000, "привет, мир");
  Entry empty = add_entry(3'000, "");
  Entry failed = add_entry(4'000, std::nullopt, 16, EntryStatus::Failed);
  struct Case {
    std::string id;
    testing::RecordingReply::Answer want;
    std::vector<std::string> writes;
  };
  // A failed entry without a text and an id that does not exist give the same refusal, while an
  // empty text is still a text and gets written.
  const Case cases[] = {
      {plain.id, resolved(nullptr), {"text:hello world"}},
      {cyrillic.id, resolved(nullptr), {"text:привет, мир"}},
      {empty.id, resolved(nullptr), {"text:"}},  // an empty text is copied as it is
      {failed.id, rejected("no text"), {}},
      {"999", rejected("no text"), {}},
  };
  // The clipboard keeps a running list of writes, so each case looks only at those added since the
  // one before. For the refused cases that slice must be empty.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(call("history_copy", {{"id", c.id}}), c.want);
    std::vector<std::string> writes = clipboard.writes();
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<long>(before), writes.end()), c.writes);
    before = writes.size();
  }
  // A clipboard that fails turns into a rejected call. No call in this test, successful or not,
  // may send an event, since copying changes nothing in the history.
  clipboard.fail_write(0);
  EXPECT_EQ(call("history_copy", {{"id", plain.id}}), rejected("clipboard busy"));
  EXPECT_TRUE(shell.take_events().empty());
}

TEST_F(HistoryCommandsTest, PlaySendsTheWholeRecordingWhateverTheSoundSet) {
  // The sound set governs the cues; a recording the user asked for is played even with it off.
  shared->settings.lock()->sound_set = SoundSet::Off;
  Entry entry = add_entry(1'000, "played", 48'000);
  EXPECT_EQ(call("history_play", {{"id", entry.id}}), resolved(nullptr));
  std::vector<sound::CueClip> clips = sent_clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].rate, 16'000u);
  EXPECT_EQ(clips[0].kind, sound::ClipKind::Recording);
  // The clip must carry the same samples the store reads back, all 48,000 of them (three seconds),
  // and be marked as a recording rather than a cue.
  EXPECT_EQ(*clips[0].samples, shared->history.load_audio(entry.id).value());
  EXPECT_EQ(clips[0].samples->size(), 48'000u);

  // A recording that is not there: the reader's error with its cause.
  Entry cancelled = add_entry(2'000, std::nullopt, 16, EntryStatus::Cancelled);
  // The WAV is removed by hand so that the entry itself still exists and only its recording is
  // missing.
  std::filesystem::remove(folder / (cancelled.id + ".wav"));
  auto missing = call("history_play", {{"id", cancelled.id}});
  EXPECT_FALSE(missing.resolved);
  // The store's error text is passed on unchanged as a JSON string. The check after it pins its
  // start, the path of the file, without fixing the wording of the system's reason.
  EXPECT_EQ(missing.json, json::dump(Json(shared->history.load_audio(cancelled.id).error().text())));
  EXPECT_TRUE(missing.json.starts_with(R"("open )" + (folder / (cancelled.id + ".wav")).string() + ": "))
      << missing.json;
  EXPECT_TRUE(sent_clips().empty());

  // A sound worker that is gone plays nothing and the call still resolves.
  sound_rx.close();
  EXPECT_EQ(call("history_play", {{"id", entry.id}}), resolved(nullptr));
  EXPECT_TRUE(shell.take_events().empty());
}

TEST_F(HistoryCommandsTest, RetryHandsEntryAndRecordingToTheWorkerAndDropsTheBanner) {
  struct Got {
    std::mutex mutex;
    std::vector<std::pair<Entry, size_t>> calls;
    // Starts as a text so that finding nullopt later proves that the worker ran and asked for its
    // name, and not merely that nothing was stored.
    std::optional<std::string> thread_name = "unset";
  };
  auto got = std::make_shared<Got>();
  // Holds the worker inside its call, so that the check on the recovered list is made while the
  // recognition is certainly still unfinished.
  std::latch release(1);
  set_history_retry_worker([got, &release](std::shared_ptr<Shared>, Entry entry, std::vector<float> samples) {
    {
      // The lock ends with this block, before the wait on the latch. Held any longer, it would
      // block the test's own polling of the calls, the latch would never be released and both
      // threads would hang.
      std::lock_guard l(got->mutex);
      got->calls.emplace_back(std::move(entry), samples.size());
      got->thread_name = current_thread_name();
    }
    release.wait();
  });

  Entry interrupted = add_entry(1'000, std::nullopt, 3'200, EntryStatus::Interrupted);
  // A second recovered entry, to show that a retry takes only its own entry off the list.
  Entry other = add_entry(2'000, std::nullopt, 16, EntryStatus::Interrupted);
  *shared->recovered.lock() = {other, interrupted};
  EXPECT_EQ(call("history_retry", {{"id", interrupted.id}}), resolved(nullptr));
  // The banner goes at once, before the worker has finished.
  EXPECT_EQ(*shared->recovered.lock(), std::vector<Entry>{other});
  // The command resolves without waiting for the worker thread, so the test has to poll until the
  // call has arrived.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard l(got->mutex);
    return got->calls.size() == 1;
  }));
  {
    std::lock_guard l(got->mutex);
    EXPECT_EQ(got->calls[0].first, interrupted);
    EXPECT_EQ(got->calls[0].second, 3'200u);
    EXPECT_EQ(got->thread_name, std::nullopt);  // a thread without a name
  }
  release.count_down();

  // A cancelled entry keeps no recording: the reader's error, the banner stays.
  Entry cancelled = add_entry(3'000, std::nullopt, 16, EntryStatus::Cancelled);
  // The missing WAV is found before anything is handed over: the caller gets the error, and the
  // entry stays in the recovered list because no retry began.
  std::filesystem::remove(folder / (cancelled.id + ".wav"));
  *shared->recovered.lock() = {cancelled};
  auto no_audio = call("history_retry", {{"id", cancelled.id}});
  EXPECT_FALSE(no_audio.resolved);
  EXPECT_TRUE(no_audio.json.starts_with(R"("open )")) << no_audio.json;
  EXPECT_EQ(shared->recovered.lock()->size(), 1u);
  // An unknown id is refused with its own message, so it can be told apart from an entry whose
  // recording is missing. Neither refusal may reach the worker, hence still one call.
  EXPECT_EQ(call("history_retry", {{"id", "1234"}}), rejected("no such dictation"));
  std::lock_guard l(got->mutex);
  EXPECT_EQ(got->calls.size(), 1u);
}

TEST_F(HistoryCommandsTest, ARecognitionEndingAfterADeleteDoesNotBringTheEntryBack) {
  Entry entry = add_entry(1'000, std::nullopt, 1'600, EntryStatus::Failed);
  auto app = shell_history(shared);

  // Deleted while it was recognised again: nothing is written.
  EXPECT_EQ(call("history_delete", {{"id", entry.id}}), resolved(nullptr));
  // The late result is applied to a copy, which leaves the original to compare with after the
  // undo.
  Entry copy = entry;
  // False tells the caller that the outcome was dropped because the entry is no longer there.
  // Writing it would create the entry's file anew and undo the user's delete.
  EXPECT_FALSE(history::store_retry_result(*app, copy, std::string("late text")));
  EXPECT_FALSE(shared->history.has_entry(entry.id));
  // Brought back within the window, it is its old self.
  EXPECT_EQ(call("history_undo", {{"id", entry.id}}), resolved(true));
  // Equal in every field, still failed and without a text: the late result did not touch the files
  // set aside for the undo either.
  EXPECT_EQ(shared->history.load_entry(entry.id), entry);

  // Still there: the outcome is stored.
  EXPECT_TRUE(history::store_retry_result(*app, copy, std::string("late text")));
  Entry stored = shared->history.load_entry(entry.id).value();
  EXPECT_EQ(stored.status, EntryStatus::Ok);
  EXPECT_EQ(stored.text, "late text");

  // After delete all, and after pruning, nothing comes back either.
  EXPECT_EQ(call("history_delete_all"), resolved(1));
  EXPECT_FALSE(history::store_retry_result(*app, copy, std::string("later still")));
  // Started one second after the epoch, so a limit of one day prunes it as soon as it is set. The
  // folder must then be empty: neither refused result left a file behind.
  Entry old = add_entry(1'000, std::nullopt, 16, EntryStatus::Failed);
  EXPECT_EQ(call("set_history_days", {{"days", 1}}), resolved(nullptr));
  EXPECT_FALSE(history::store_retry_result(*app, old, std::string("pruned")));
  EXPECT_EQ(data_files(), (std::map<std::string, std::string>{{"Recordings", "<dir>"}}));
}

// A dictation whose entry could not be written (a full disk) is an ordinary
// row: its text with the reason, copied, played and recognised again from
// its recording; without a recording those two say what is missing.
TEST_F(HistoryCommandsTest, AnEntryThatCouldNotBeSavedIsListedCopiedPlayedAndRecognisedAgain) {
  // Shared pointers, because the worker runs on a thread of its own and its lambda keeps copies of
  // them.
  auto got = std::make_shared<std::vector<std::pair<Entry, size_t>>>();
  auto mutex = std::make_shared<std::mutex>();
  set_history_retry_worker([got, mutex](std::shared_ptr<Shared>, Entry entry, std::vector<float> samples) {
    std::lock_guard l(*mutex);
    got->emplace_back(std::move(entry), samples.size());
  });
  // The audio is written in full before the size limit starts, so only the entry's file is
  // missing. The limit ends when the helper returns; the commands below run with normal writes.
  const Entry entry = testing::dictation_not_saved(shared->history, 1'000, "kept in memory", 3'200);
  ASSERT_FALSE(std::filesystem::exists(folder / (entry.id + ".json")));

  // The reason appears only in the listed row; the entry itself has no error. "File too large" is
  // the system's text for a write past the file size limit, where a disk that is really full would
  // give another.
  Json row = entry.serialize();
  row["error"] = "could not be saved: File too large";
  EXPECT_EQ(call("history_list"), resolved(Json::array({row})));
  EXPECT_EQ(call("history_copy", {{"id", entry.id}}), resolved(nullptr));
  EXPECT_EQ(clipboard.writes(), std::vector<std::string>{"text:kept in memory"});
  EXPECT_EQ(call("history_play", {{"id", entry.id}}), resolved(nullptr));
  std::vector<sound::CueClip> clips = sent_clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].samples->size(), 3'200u);
  EXPECT_EQ(call("history_retry", {{"id", entry.id}}), resolved(nullptr));
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard l(*mutex);
    return got->size() == 1;
  }));
  {
    std::lock_guard l(*mutex);
    // The worker gets the entry as it is in memory, without the reason shown in the listing.
    EXPECT_EQ(got->at(0).first, entry);
    EXPECT_EQ(got->at(0).second, 3'200u);
  }

  // Without its recording: the file that is missing, by name.
  std::filesystem::remove(folder / (entry.id + ".wav"));
  const std::string missing = "open " + (folder / (entry.id + ".wav")).string() + ": ";
  // Both commands need the samples, so both must fail with the reader's error, which names the
  // file and the cause, and no clip may be sent.
  for (const char* command : {"history_play", "history_retry"}) {
    auto refused = call(command, {{"id", entry.id}});
    EXPECT_FALSE(refused.resolved) << command;
    EXPECT_TRUE(refused.json.starts_with("\"" + missing)) << refused.json;
    EXPECT_NE(refused.json.find("No such file or directory"), std::string::npos) << refused.json;
  }
  EXPECT_TRUE(sent_clips().empty());
}

TEST_F(HistoryCommandsTest, RetentionDaysPruneAndZeroKeepsForever) {
  // Fixes the wall time so that the ages are exact: half a day, two days and three days against
  // limits given in whole days.
  clock.set_wall(WallTime{} + std::chrono::seconds(1'700'000'000));
  const int64_t day_ms = 86'400'000;
  const int64_t now_ms = 1'700'000'000'000;
  Entry fresh = add_entry(now_ms - day_ms / 2, "fresh");
  Entry stale = add_entry(now_ms - 2 * day_ms, "stale");
  // The oldest of the three, yet it must survive the limit of one day: an entry still being
  // recorded is not pruned, whatever its age.
  Entry recording = add_entry(now_ms - 3 * day_ms, std::nullopt, 16, EntryStatus::Recording);

  // Zero is stored as null, which means no limit, so nothing is pruned. The history and status
  // events are sent all the same.
  EXPECT_EQ(call("set_history_days", {{"days", 0}}), resolved(nullptr));
  EXPECT_EQ(settings_file()["history_days"], nullptr);
  EXPECT_EQ(shared->history.list_entries().size(), 3u);
  EXPECT_FALSE(logged("ravlen: history: pruned"));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"history", "status"}));

  EXPECT_EQ(call("set_history_days", {{"days", 1}}), resolved(nullptr));
  EXPECT_EQ(settings_file()["history_days"], 1);
  // Only the entry of two days goes: the fresh one is inside the limit and the third is still
  // recording. The log counts that single removal.
  EXPECT_EQ(shared->history.list_entries(), (std::vector<Entry>{fresh, recording}));
  EXPECT_EQ(log_count("ravlen: history: pruned 1"), 1u);

  // An absent key counts as null.
  EXPECT_EQ(call("set_history_days", Json::object()), resolved(nullptr));
  EXPECT_EQ(settings_file()["history_days"], nullptr);
  EXPECT_EQ(shared->settings.lock()->history_days, std::nullopt);
}

}  // namespace
}  // namespace ravlen::main
