// Not built yet: each command answers "command {name} is not available yet".
#include "history/commands.h"

namespace ravlen::main {

Reply command_set_history_days(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_history_days"); }
Reply command_history_list(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_list"); }
Reply command_history_delete(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_delete"); }
Reply command_history_undo(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_undo"); }
Reply command_history_delete_all(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_delete_all"); }
Reply command_history_copy(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_copy"); }
Reply command_history_play(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_play"); }
Reply command_history_retry(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("history_retry"); }

}  // namespace ravlen::main
