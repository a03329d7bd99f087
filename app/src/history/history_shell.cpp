/*
 * Binds the history steps to the live `Shared` object: state() hands out references into it, and
 * the other overrides forward to free functions of ravlen::main. The rest prepares text and rows
 * for the page, turning a write error into a short note and merging entries on disk with those
 * that could not be written.
 */
#include "history/history_shell.h"

#include "ravlen/files.h"
#include "ravlen/json.h"
#include "ravlen/platform/shell.h"
#include "shell/publish.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen::main {

void emit_history(const std::optional<std::string>& id) {
  platform::Shell* shell = platform::try_service<platform::Shell>();
  if (!shell) return;
  (void)shell->emit("history", json::dump(id ? json::Json(*id) : json::Json(nullptr)));
}

history::HistoryState ShellHistory::state() {
  Shared& s = *shared_;
  // Filled by position, so the order must follow the fields of HistoryState. The last text and its
  // id have the same type, and swapping them would still compile.
  return history::HistoryState{s.history,      s.settings,  s.last_text,        s.last_text_id,
                               s.pending_undo, s.recovered, s.history_deletions};
}

std::shared_ptr<ShellHistory> shell_history(std::shared_ptr<Shared> shared) {
  return std::make_shared<ShellHistory>(std::move(shared));
}

void ShellHistory::publish_state() { main::publish_state(*shared_); }

void ShellHistory::show_main_window() { main::show_window(*shared_, "main"); }

std::string ShellHistory::lost_entry_note() {
  const UiLang lang = shared_->ui_language();
  return not_saved_note(lang, Error(strings::t(lang, "history_lost_entry")));
}

std::string not_saved_note(UiLang lang, const Error& why) {
  std::string reason;
  if (files::is_disk_full(why)) {
    reason = strings::t(lang, "disk_full");
  } else {
    // The system's own words, without the file names before them.
    const Error* last = &why;
    while (last->cause()) last = last->cause();
    reason = last->message();
  }
  return strings::fill(strings::t(lang, "history_not_saved"), "error", reason);
}

std::vector<Entry> history_rows(Shared& shared) {
  std::vector<Entry> rows = shared.history.list_entries();
  for (history::UnsavedEntry& u : shared.history.unsaved()) {
    // The id may also be on disk in an older form; dropping that row keeps the entry from being
    // listed twice.
    std::erase_if(rows, [&](const Entry& e) { return e.id == u.entry.id; });
    Entry shown = std::move(u.entry);
    if (shown.status != EntryStatus::Recording) {
      const std::string note = not_saved_note(shared.ui_language(), u.why);
      shown.error = shown.error ? *shown.error + " · " + note : note;
    }
    rows.push_back(std::move(shown));
  }
  // The unsaved rows were appended at the end, so the list needs sorting again.
  history::HistoryStore::sort_newest_first(rows);
  return rows;
}

}  // namespace ravlen::main
