#pragma once
// Keeping the history in order around its files: retention pruning (when the
// setting changes and hourly on `ravlen-history`), deletion with a 6-second
// undo window, delete all, and the repair at start-up of dictations a crash
// left recording.
//
// The steps run against the application through `HistoryApp`: the parts of
// the shared state they touch and the page events they send. Locks and their
// order:
//   delete:  the deletion record alone (around the rename); the recovered
//            list alone; then last text id > last text > undo, nested.
//   undo:    the deletion record alone; then last text id > last text >
//            undo, nested.
//   delete all: the deletion record alone (around the file step); then
//            recovered, last text, last text id, undo, one at a time.
//   expiry:  the deletion record, and inside it undo.
//   pruning: the deletion record around the file step; on a retention change
//            inside the settings lock, so that a concurrent change of the
//            settings waits for the pruning.
//   result of a re-recognition, start and end of a dictation's entry: the
//            deletion record alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "shell/settings.h"
#include "shell/shared.h"

namespace ravlen::history {

// How long a deleted entry can be brought back.
inline constexpr Duration kUndoWindow = std::chrono::seconds(6);
// The pause between two retention passes of the history thread.
inline constexpr Duration kPrunePeriod = std::chrono::hours(1);

// The parts of the application state the history steps use; the references
// stay valid as long as the `HistoryApp` that gave them.
struct HistoryState {
  const HistoryStore& store;
  Guarded<Settings>& settings;
  Guarded<std::optional<std::string>>& last_text;
  Guarded<std::optional<std::string>>& last_text_id;
  Guarded<std::optional<PendingUndo>>& undo;  // the last text set aside by a delete
  Guarded<std::vector<Entry>>& recovered;
  Guarded<Deletions>& deletions;
};

// The application as the history steps see it; the shell supplies it.
class HistoryApp {
 public:
  virtual ~HistoryApp() = default;
  virtual HistoryState state() = 0;
  // Sends the page event "history" with the id, or null; a failure is ignored.
  virtual void emit_history(const std::optional<std::string>& id) = 0;
  // The shell's publishing step (tray and the "status" event).
  virtual void publish_state() = 0;
  // Shows and focuses the main window.
  virtual void show_main_window() = 0;
  // The error given to a recording found at start without its entry: "could
  // not be saved: ..." in the interface language.
  virtual std::string lost_entry_note() = 0;
};

// Removes every entry with this id from the list of interrupted dictations;
// the caller holds the list's lock.
void drop_recovered_entry(std::vector<Entry>& recovered, std::string_view id);

// Start-up: purges what the previous run soft-deleted, settles the
// dictations left recording, and lists the recordings left without an entry
// (as failed, with the app's lost-entry note). When some were interrupted,
// logs their number, stores them as the recovered list and shows the main
// window. Gives their number.
size_t recover_at_start(HistoryApp& app);

// The body of `ravlen-history`: a retention pass at once, then one every
// hour, for the life of the process. `stop` (tests) is looked at after each
// hour's sleep and ends the thread there.
void history_thread_main(std::shared_ptr<HistoryApp> app, const std::atomic<bool>* stop = nullptr);
// Starts `ravlen-history` detached; failing to start it is the fatal error
// "spawn history thread".
void spawn_history_thread(std::shared_ptr<HistoryApp> app);
// One retention pass of that thread: the setting read under its lock, the
// entries older than it removed, their number logged. Gives the number.
size_t prune_pass(HistoryApp& app);

// The command set_history_days: stores the retention (0 or none: keep
// forever), saves the settings, prunes under the settings lock, sends
// "history" and publishes.
void set_history_days(HistoryApp& app, std::optional<uint32_t> days);

// The command history_delete: soft-deletes the entry (removes it outright
// when that fails), takes it out of the recovered list, sets the last text
// aside when it belongs to this entry, sends "history", publishes, and
// starts the worker that purges the files once the undo window has passed.
void delete_entry(const std::shared_ptr<HistoryApp>& app, const std::string& id);
// The worker started by delete_entry for deletion `generation` of the id.
void undo_expiry_thread_main(std::shared_ptr<HistoryApp> app, std::string id, uint64_t generation);

// The command history_undo: restores the entry's files and, when the last
// text was set aside for it and no dictation has set a newer one since, the
// last text; sends "history", publishes. True when the entry came back.
bool undo_delete(HistoryApp& app, const std::string& id);

// The command history_delete_all: removes everything, forgets the last text,
// its id, the undo record and the recovered list; sends "history",
// publishes. Gives the number of entries removed.
size_t delete_all(HistoryApp& app);

// Stores the outcome of a re-recognition in its entry, only while the entry
// file is still there: a delete, delete all or pruning that came first keeps
// the entry gone. True when it was written.
bool store_retry_result(HistoryApp& app, Entry& entry, const Result<std::string>& result);

// The entry of a new dictation (HistoryStore::start_recording), made under
// the deletion record so that no delete all falls between its two files.
std::optional<HistoryRecording> start_dictation_entry(HistoryApp& app, int64_t start_ms);
// Runs `write` (which only touches files) on the entry of a running or ending
// dictation, only while "{id}.json" is still there. An entry deleted while
// its dictation ran stays deleted: what is left of it, soft-deleted files
// included, is removed instead. True when written.
bool write_dictation_entry(HistoryApp& app, std::string_view id,
                           const std::function<void(const HistoryStore&)>& write);

}  // namespace ravlen::history
