// The page's history commands: list, delete with undo, delete all, copy,
// play, recognise again, and the retention in days.
#include "history/commands.h"

#include "history/history_shell.h"
#include "history/retry_worker.h"
#include "ravlen/platform/clipboard.h"
#include "ravlen/thread.h"
#include "shell/shared.h"

namespace ravlen::main {
namespace {

// The page shows this many entries at most.
constexpr size_t kListLimit = 200;

}  // namespace

Reply command_set_history_days(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  history::set_history_days(*shell_history(shared), args.days("days"));
  return Reply::resolve();
}

// Rows come from history_rows in the order it gives; only the reply is cut to the limit, so with
// 250 rows the page gets the first 200 and the store keeps the rest.
Reply command_history_list(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  std::vector<Entry> entries = history_rows(*shared);
  json::Json list = json::Json::array();
  for (size_t i = 0; i < entries.size() && i < kListLimit; ++i) list.push_back(entries[i].serialize());
  return Reply::resolve(std::move(list));
}

Reply command_history_delete(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  history::delete_entry(shell_history(shared), args.text("id"));
  return Reply::resolve();
}

// The outcome of the undo travels as the resolved value, so the page has to read that value and
// not wait for a rejection.
Reply command_history_undo(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  return Reply::resolve(history::undo_delete(*shell_history(shared), args.text("id")));
}

Reply command_history_delete_all(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  return Reply::resolve(history::delete_all(*shell_history(shared)));
}

Reply command_history_copy(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  // find_entry looks at the entries kept in memory before the file, so a text that could not be
  // written to disk can still be copied.
  std::optional<Entry> entry = shared->history.find_entry(args.text("id"));
  // A refused id, a missing entry and an entry without a text all give this same answer; a text
  // that is present but empty passes on to the clipboard.
  if (!entry || !entry->text) return Reply::reject_text("no text");
  if (Status written = platform::clipboard().write_text(*entry->text); !written) {
    return Reply::reject_text(written.error().text());
  }
  return Reply::resolve();
}

Reply command_history_play(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  // Looks for "{id}.wav" only, so a soft-deleted recording, renamed to ".wav.del", is rejected
  // until it is restored.
  Result<std::vector<float>> audio = shared->history.load_audio(args.text("id"));
  if (!audio) return Reply::reject_text(audio.error().text());
  // Played whatever the sound set; a sound worker that is gone plays nothing.
  (void)shared->sound.send(sound::CueClip{std::make_shared<const std::vector<float>>(std::move(*audio)), 16'000,
                                          sound::ClipKind::Recording});
  return Reply::resolve();
}

Reply command_history_retry(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  const std::string& id = args.text("id");
  std::optional<Entry> entry = shared->history.find_entry(id);
  if (!entry) return Reply::reject_text("no such dictation");
  // Loaded before the recovered entry is dropped, so a recording that cannot be read leaves the
  // recovered list as it was.
  Result<std::vector<float>> audio = shared->history.load_audio(id);
  if (!audio) return Reply::reject_text(audio.error().text());
  // The lock is a temporary that ends with this statement, so it is not held while the thread
  // starts.
  history::drop_recovered_entry(*shared->recovered.lock(), id);
  // The program sets the worker at start; without one nothing is recognised.
  if (HistoryRetryWorker worker = history_retry_worker()) {
    // The closure owns the entry and samples and shares ownership of the state, since the detached
    // thread may outlive this call. It is mutable because a const closure could not move them on
    // to the worker.
    auto thread = spawn_unnamed(
        [worker = std::move(worker), shared, entry = std::move(*entry), samples = std::move(*audio)]() mutable {
          worker(shared, std::move(entry), std::move(samples));
        });
    if (!thread) fatal("failed to spawn thread");
    thread->detach();
  }
  // Resolves without waiting for the worker, so it says nothing of how the recognition ended.
  return Reply::resolve();
}

}  // namespace ravlen::main
