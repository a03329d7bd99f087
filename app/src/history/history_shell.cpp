#include "history/history_shell.h"

#include "shell/publish.h"
#include "ravlen/json.h"
#include "ravlen/platform/shell.h"
#include "shell/window.h"

namespace ravlen::main {

void emit_history(const std::optional<std::string>& id) {
  platform::Shell* shell = platform::try_service<platform::Shell>();
  if (!shell) return;
  (void)shell->emit("history", json::dump(id ? json::Json(*id) : json::Json(nullptr)));
}

history::HistoryState ShellHistory::state() {
  Shared& s = *shared_;
  return history::HistoryState{s.history,      s.settings,  s.last_text,        s.last_text_id,
                               s.pending_undo, s.recovered, s.history_deletions};
}

std::shared_ptr<ShellHistory> shell_history(std::shared_ptr<Shared> shared) {
  return std::make_shared<ShellHistory>(std::move(shared));
}

void ShellHistory::publish_state() { main::publish_state(*shared_); }

void ShellHistory::show_main_window() { main::show_window(*shared_, "main"); }

}  // namespace ravlen::main
