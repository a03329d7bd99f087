// Not built yet: each command answers "command {name} is not available yet".
#include "account/commands.h"

namespace ravlen::main {

Reply command_account_google_cancel(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("account_google_cancel"); }
Reply command_account_send_code(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("account_send_code"); }
Reply command_account_verify(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("account_verify"); }
Reply command_account_refresh(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("account_refresh"); }
Reply command_account_sign_out(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("account_sign_out"); }
Reply command_account_google_start(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("account_google_start"); }

}  // namespace ravlen::main
