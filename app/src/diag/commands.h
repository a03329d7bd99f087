#pragma once
// The page's problem-report commands.
#include <memory>

#include "shell/command.h"

namespace ravlen::main {

Reply command_problem_send(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_problem_close(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

}  // namespace ravlen::main
