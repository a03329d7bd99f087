/*
 * Forwards the diagnostics workers' calls to the shared state, which the adapter co-owns, so a
 * worker thread holding the adapter keeps that state alive.
 */
#include "diag/shell_diag.h"

#include "shell/publish.h"
#include "shell/shared.h"
#include "shell/window.h"

namespace ravlen::main {

Diag& ShellDiag::diag() { return *shared_->diag; }
bool ShellDiag::diag_auto() { return shared_->settings.lock()->diag_auto; }
void ShellDiag::publish_state() { main::publish_state(*shared_); }
void ShellDiag::show_main_window() { main::show_window(*shared_, "main"); }

std::shared_ptr<ShellDiag> shell_diag(std::shared_ptr<Shared> shared) {
  return std::make_shared<ShellDiag>(std::move(shared));
}

}  // namespace ravlen::main
