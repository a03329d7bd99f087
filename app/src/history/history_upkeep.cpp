/*
 * Runs the upkeep of the history as steps over the state a HistoryApp hands out. A typical command
 * changes files under the deletion record's lock, then updates the remembered texts and lists
 * under their own locks, and sends events only once those locks are released. Start-up repairs
 * what the last run left, a background thread prunes by age, and each delete starts a worker that
 * purges the files later unless a newer delete of the same id has taken over.
 */
#include "history/history_upkeep.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "ravlen/log.h"
#include "ravlen/thread.h"

namespace ravlen::history {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

int64_t unix_now() { return std::max<int64_t>(0, clock().unix_seconds()); }

// The start in Unix seconds that a new entry's id ("{ms}", "{ms}-{n}") holds;
// none for any other id.
std::optional<int64_t> started_at_of_id(std::string_view id) {
  // Without a dash, `find` gives npos and `substr` keeps the whole id. "1700000000123-2" and
  // "1700000000123" both give 1700000000, while "1700000000123-x" gives none.
  const size_t dash = id.find('-');
  const std::string_view ms = id.substr(0, dash);
  if (dash != std::string_view::npos) {
    const std::string_view n = id.substr(dash + 1);
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
  // from_chars stops quietly at the first character that is no digit, so the end is compared too:
  // "12x" is refused. A number too large for 64 bits is reported through `ec`.
  if (ms.empty() || ec != std::errc() || end != ms.data() + ms.size() || value < 0) return std::nullopt;
  return value / 1000;
}

}  // namespace

size_t HistoryStore::prune_expired(std::optional<uint32_t> days, int64_t now) const {
  if (!days) return 0;
  // Widened before multiplying, since the product would wrap in 32 bits from 49,711 days on. With
  // 30 days the cutoff lies 2,592,000 seconds back, and an entry started exactly then stays.
  int64_t cutoff = now - static_cast<int64_t>(*days) * kSecondsPerDay;
  size_t removed = 0;
  for (const Entry& entry : list_entries()) {
    if (entry.started_at < cutoff && entry.status != EntryStatus::Recording) {
      remove_entry(entry.id);
      ++removed;
    }
  }
  return removed;
}

std::vector<Entry> HistoryStore::recover_interrupted() const {
  std::vector<Entry> interrupted;
  for (Entry& entry : list_entries()) {
    if (entry.status != EntryStatus::Recording) continue;
    auto samples = repair_wav_header(file(entry.id, ".wav"));
    // At 16,000 samples per second, 32,000 samples give a duration of 2.0 seconds.
    if (samples.ok() && *samples > 0) {
      entry.duration_s = static_cast<double>(*samples) / 16'000.0;
      entry.status = EntryStatus::Interrupted;
      (void)save_entry(entry);
      interrupted.push_back(std::move(entry));
    } else {
      remove_entry(entry.id);
    }
  }
  remove_empty_recordings();
  return interrupted;
}

void HistoryStore::remove_empty_recordings() const {
  if (!folder_) return;
  std::error_code ec;
  // If the folder cannot be opened or read further, `ec` ends the loop without an exception, and
  // the remaining files are left alone.
  for (fs::directory_iterator it(*folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A name of four characters or fewer would leave an empty id.
    if (name.size() <= 4 || !name.ends_with(".wav")) continue;
    const std::string id = name.substr(0, name.size() - 4);
    if (!valid_id(id) || has_entry(id)) continue;
    std::error_code type_ec;
    // Regular files only (not followed through a link), with no samples in them.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (it->file_size(type_ec) > kWavHeaderSize || type_ec) continue;
    fs::remove(it->path(), type_ec);
  }
}

size_t HistoryStore::list_unlisted_recordings(std::string_view note) const {
  if (!folder_) return 0;
  // The names first: the entries written below go into the same folder.
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(*folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 4 || !name.ends_with(".wav")) continue;
    std::string id = name.substr(0, name.size() - 4);
    std::error_code type_ec;
    // Regular files only (not followed through a link), with samples in them.
    if (!valid_id(id) || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    // When the size cannot be read, file_size gives the largest possible value, which passes the
    // first test; the error code is what turns such a file away.
    if (it->file_size(type_ec) <= kWavHeaderSize || type_ec) continue;
    ids.push_back(std::move(id));
  }
  size_t listed = 0;
  for (const std::string& id : ids) {
    std::error_code del_ec;
    // A soft-deleted entry has no "{id}.json" but still has its "{id}.json.del". Listing its
    // recording would bring a deleted dictation back as a failed one. symlink_status also counts a
    // dangling link as present.
    if (has_entry(id) || fs::exists(fs::symlink_status(file(id, ".json.del"), del_ec))) continue;
    const fs::path wav = file(id, ".wav");
    struct stat st {};
    // Must come before the header repair: that writes to the file and so moves its modification
    // time, which is the start time used below when the id holds none.
    if (::lstat(wav.c_str(), &st) != 0) continue;
    Result<uint64_t> samples = repair_wav_header(wav);
    if (!samples.ok() || *samples == 0) continue;
    Entry entry{id, started_at_of_id(id).value_or(static_cast<int64_t>(st.st_mtime)),
                static_cast<double>(*samples) / 16'000.0, EntryStatus::Failed, std::nullopt, std::string(note)};
    (void)save_entry(entry);
    ++listed;
  }
  return listed;
}

void drop_recovered_entry(std::vector<Entry>& recovered, std::string_view id) {
  std::erase_if(recovered, [&](const Entry& e) { return e.id == id; });
}

size_t recover_at_start(HistoryApp& app) {
  HistoryState s = app.state();
  // The workers that would have purged these files ended with the previous process, so no undo
  // window is left to wait for.
  s.store.purge_deleted(std::nullopt);
  std::vector<Entry> found = s.store.recover_interrupted();
  // Dictations whose entry was never written (a full disk until the end).
  if (size_t unlisted = s.store.list_unlisted_recordings(app.lost_entry_note()); unlisted > 0) {
    logf("ravlen: history: {} recording(s) without an entry listed", unlisted);
  }
  // Taken before the list is moved away below. Only interrupted dictations count: when nothing but
  // unlisted recordings turned up, the window stays as it is and the result is 0.
  size_t n = found.size();
  if (n == 0) return 0;
  logf("ravlen: history: {} interrupted dictation(s) found", n);
  *s.recovered.lock() = std::move(found);
  app.show_main_window();
  return n;
}

size_t prune_pass(HistoryApp& app) {
  HistoryState s = app.state();
  // Comes before the early return, so unsaved entries get another try on each pass even when the
  // history is kept forever.
  s.store.save_unsaved();
  // The settings lock ends with this statement; the pass goes on with a copy and does not hold it
  // while deleting.
  std::optional<uint32_t> days = s.settings.lock()->history_days;
  if (!days) return 0;
  size_t n;
  {
    auto deletions = s.deletions.lock();
    n = s.store.prune_expired(days, unix_now());
  }
  if (n > 0) logf("ravlen: history: pruned {}", n);
  return n;
}

void history_thread_main(std::shared_ptr<HistoryApp> app, const std::atomic<bool>* stop) {
  for (;;) {
    prune_pass(*app);
    clock().sleep_for(kPrunePeriod);
    if (stop && stop->load()) return;
  }
}

void spawn_history_thread(std::shared_ptr<HistoryApp> app) {
  // The thread holds its own share of the app, which keeps the app alive however long the caller's
  // pointer lasts.
  spawn_detached_or_die("ravlen-history", "spawn history thread",
                        [app = std::move(app)] { history_thread_main(app); });
}

void set_history_days(HistoryApp& app, std::optional<uint32_t> days) {
  HistoryState s = app.state();
  {
    auto settings = s.settings.lock();
    // A stored 0 would put the cutoff at the present moment and prune nearly everything, so it
    // becomes "no limit".
    settings->history_days = days == 0u ? std::nullopt : days;
    settings->save();
  }
  size_t n;
  {
    auto settings = s.settings.lock();
    auto deletions = s.deletions.lock();
    // Reads the setting again instead of using `days`: another change may have come in between the
    // two blocks, and the pruning must follow the one now in force.
    n = s.store.prune_expired(settings->history_days, unix_now());
  }
  if (n > 0) logf("ravlen: history: pruned {}", n);
  app.emit_history(std::nullopt);
  app.publish_state();
}

void delete_entry(const std::shared_ptr<HistoryApp>& app, const std::string& id) {
  HistoryState s = app->state();
  uint64_t generation;
  {
    auto deletions = s.deletions.lock();
    if (!s.store.soft_delete(id)) s.store.remove_entry(id);
    // The number tells deletions of one id apart. Deleted at 0 s as generation 1, undone, then
    // deleted at 4 s as generation 2: the first worker wakes at 6 s, finds 2 and leaves the files,
    // and the second purges them at 10 s.
    generation = ++deletions->last_generation;
    deletions->latest[id] = generation;
  }
  drop_recovered_entry(*s.recovered.lock(), id);
  {
    // Held until the text has been taken too, so that the id and the text it belongs to change
    // together.
    auto last_id = s.last_text_id.lock();
    if (*last_id == id) {
      last_id->reset();
      auto last_text = s.last_text.lock();
      // exchange leaves an empty optional behind; a plain move would leave one that still counts
      // as holding a text.
      std::optional<std::string> text = std::exchange(*last_text, std::nullopt);
      // There is one undo slot, so a text set aside by an earlier delete is replaced.
      if (text) *s.undo.lock() = PendingUndo{id, std::move(*text)};
    }
  }
  app->emit_history(std::nullopt);
  app->publish_state();
  // The worker outlives this call, so it captures the pointer and the id by value.
  auto worker = spawn_unnamed([app, id, generation] { undo_expiry_thread_main(app, id, generation); });
  if (!worker) fatal("failed to spawn thread");
  worker->detach();
}

void undo_expiry_thread_main(std::shared_ptr<HistoryApp> app, std::string id, uint64_t generation) {
  clock().sleep_for(kUndoWindow);
  HistoryState s = app->state();
  {
    auto deletions = s.deletions.lock();
    auto it = deletions->latest.find(id);
    // A later deletion of the same id has its own worker and its own window.
    if (it != deletions->latest.end() && it->second == generation) {
      deletions->latest.erase(it);
      s.store.purge_deleted(id);
      auto undo = s.undo.lock();
      // The slot may by now hold the text of another deleted entry, which has its own window.
      if (*undo && (*undo)->id == id) undo->reset();
    }
  }
  app->emit_history(std::nullopt);
}

bool undo_delete(HistoryApp& app, const std::string& id) {
  HistoryState s = app.state();
  bool restored;
  {
    auto deletions = s.deletions.lock();
    restored = s.store.undo_delete(id);
  }
  // When no files came back, the text set aside stays where it is, since its entry is still gone.
  if (restored) {
    {
      // One step under all three locks, so that a dictation finishing now
      // either comes before (and keeps its text) or after (and replaces it).
      auto last_id = s.last_text_id.lock();
      auto last_text = s.last_text.lock();
      auto undo = s.undo.lock();
      if (*undo && (*undo)->id == id) {
        PendingUndo record = std::move(**undo);
        undo->reset();
        // A dictation that finished since the delete holds the newer text.
        if (!*last_text) {
          *last_text = std::move(record.text);
          *last_id = id;
        }
      }
    }
    log("ravlen: history: delete undone");
  }
  app.emit_history(std::nullopt);
  app.publish_state();
  return restored;
}

size_t delete_all(HistoryApp& app) {
  HistoryState s = app.state();
  size_t n;
  {
    auto deletions = s.deletions.lock();
    n = s.store.delete_all();
  }
  s.recovered.lock()->clear();
  // Each of these locks ends with its statement. As none is held while the next is taken, this
  // order cannot deadlock with the nested id, text, undo order used elsewhere.
  s.last_text.lock()->reset();
  s.last_text_id.lock()->reset();
  s.undo.lock()->reset();
  logf("ravlen: history: deleted all ({})", n);
  app.emit_history(std::nullopt);
  app.publish_state();
  return n;
}

bool store_retry_result(HistoryApp& app, Entry& entry, const Result<std::string>& result) {
  HistoryState s = app.state();
  // Held over both the check and the write, so that no delete can slip in between them.
  auto deletions = s.deletions.lock();
  // Deleted meanwhile (soft-deleted, removed or pruned): writing now would
  // bring the entry back.
  if (!s.store.has_entry(entry.id)) return false;
  s.store.set_result(entry, result);
  return true;
}

bool write_dictation_entry(HistoryApp& app, std::string_view id,
                           const std::function<void(const HistoryStore&)>& write) {
  HistoryState s = app.state();
  auto deletions = s.deletions.lock();
  if (!s.store.has_entry(id)) {
    // A soft-deleted copy still says recording; brought back by an undo it
    // would stay so, beside audio whose header was never set.
    s.store.remove_entry(id);
    return false;
  }
  // Runs with the deletion record still locked, so deletes and pruning wait until `write` returns.
  write(s.store);
  return true;
}

std::optional<HistoryRecording> start_dictation_entry(HistoryApp& app, int64_t start_ms) {
  HistoryState s = app.state();
  // A delete all between the audio file and the entry file would leave the
  // entry without its audio.
  auto deletions = s.deletions.lock();
  // The result is built before `deletions` is destroyed, so the lock covers the whole call.
  return s.store.start_recording(start_ms);
}

}  // namespace ravlen::history
