#pragma once
// The page's account commands. All but account_google_cancel wait on the
// network: their handlers return at once with the work that runs on the
// command pool.
#include <memory>

#include "shell/command.h"

namespace ravlen::main {

Reply command_account_google_cancel(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
PoolWork command_account_send_code(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
PoolWork command_account_verify(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
PoolWork command_account_refresh(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
PoolWork command_account_sign_out(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
PoolWork command_account_google_start(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

}  // namespace ravlen::main
