/*
 * Lets the page list, change, copy and replay stored dictations; each handler takes the shared
 * program state and the call's arguments and answers with a Reply. Single entries are addressed by
 * id, and a retry answers without waiting for its recognition to finish.
 */
#pragma once
// The page's history commands.
#include <memory>

#include "shell/command.h"

namespace ravlen::main {

Reply command_set_history_days(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_list(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_delete(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_undo(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_delete_all(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_copy(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_play(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_history_retry(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

}  // namespace ravlen::main
