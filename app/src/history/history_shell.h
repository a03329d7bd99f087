#pragma once
// The history steps wired to the running program: the application state in
// `Shared`, the page event "history", the publishing step and the main window.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_upkeep.h"
#include "shell/shared.h"

namespace ravlen::main {

// Sends the page event "history" with the id (an entry recognised again) or
// null (anything else changed). Without a shell, or when sending fails,
// nothing happens.
void emit_history(const std::optional<std::string>& id);

// The history steps over the shared state: its store and its record of
// pending deletions, which every history command and worker shares, so any
// number of these may be made from the same `Shared`.
class ShellHistory final : public history::HistoryApp {
 public:
  explicit ShellHistory(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  const history::HistoryStore& store() const { return shared_->history; }

  history::HistoryState state() override;
  void emit_history(const std::optional<std::string>& id) override { main::emit_history(id); }
  void publish_state() override;
  void show_main_window() override;
  std::string lost_entry_note() override;

 private:
  std::shared_ptr<Shared> shared_;
};

// The row text of an entry that could not be written: "could not be saved:
// disk full", or the system's reason in place of "disk full".
std::string not_saved_note(UiLang lang, const Error& why);

// The entries the page lists: those on disk and, in their place, those that
// could not be written, as they are (text and status), with the reason after
// their own error once ended.
std::vector<Entry> history_rows(Shared& shared);

// The history steps of this state.
std::shared_ptr<ShellHistory> shell_history(std::shared_ptr<Shared> shared);

}  // namespace ravlen::main
