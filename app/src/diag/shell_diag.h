#pragma once
// The diagnostics workers wired to the running program: the shared state's
// diagnostics and settings, the publishing step and the main window.
#include <memory>

#include "diag/diag_workers.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

class ShellDiag final : public DiagHost {
 public:
  explicit ShellDiag(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Diag& diag() override;
  bool diag_auto() override;
  void publish_state() override;
  void show_main_window() override;

 private:
  std::shared_ptr<Shared> shared_;
};

std::shared_ptr<ShellDiag> shell_diag(std::shared_ptr<Shared> shared);

}  // namespace ravlen::main
