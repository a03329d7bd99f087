// Not built yet: each command answers "command {name} is not available yet".
#include "diag/commands.h"

namespace ravlen::main {

Reply command_problem_send(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("problem_send"); }
Reply command_problem_close(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("problem_close"); }

}  // namespace ravlen::main
