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
  return history::HistoryState{store_,           shared_->settings,     shared_->last_text,
                               shared_->last_text_id, shared_->pending_undo, shared_->recovered,
                               deletions_};
}

void ShellHistory::publish_state() { main::publish_state(*shared_); }

void ShellHistory::show_main_window() { main::show_window(*shared_, "main"); }

}  // namespace ravlen::main
