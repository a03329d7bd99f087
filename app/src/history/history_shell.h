#pragma once
// The history steps wired to the running program: the application state in
// `Shared`, the page event "history", the publishing step and the main window.
#include <memory>
#include <optional>
#include <string>

#include "history/history_upkeep.h"
#include "shell/shared.h"

namespace ravlen::main {

// Sends the page event "history" with the id (an entry recognised again) or
// null (anything else changed). Without a shell, or when sending fails,
// nothing happens.
void emit_history(const std::optional<std::string>& id);

// One per process: it holds the record of pending deletions that the undo
// windows rely on, so every history command and worker must share it.
class ShellHistory final : public history::HistoryApp {
 public:
  ShellHistory(std::shared_ptr<Shared> shared, history::HistoryStore store)
      : shared_(std::move(shared)), store_(std::move(store)) {}

  const history::HistoryStore& store() const { return store_; }

  history::HistoryState state() override;
  void emit_history(const std::optional<std::string>& id) override { main::emit_history(id); }
  void publish_state() override;
  void show_main_window() override;

 private:
  std::shared_ptr<Shared> shared_;
  history::HistoryStore store_;
  Guarded<history::Deletions> deletions_{"history deletions"};
};

}  // namespace ravlen::main
