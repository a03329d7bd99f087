// The page's problem-report form: send and close.
#include "diag/commands.h"

#include "diag/shell_diag.h"

namespace ravlen::main {

Reply command_problem_send(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  // The worker gets both fields as typed; the report builder trims them.
  Status started = problem_send(shell_diag(shared), args.text("email"), args.text("text"));
  if (!started) return Reply::reject_text(started.error().message());
  return Reply::resolve();
}

Reply command_problem_close(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  problem_close(*shell_diag(shared));
  return Reply::resolve();
}

}  // namespace ravlen::main
